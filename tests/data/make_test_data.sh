#!/usr/bin/env bash
# Made the fixed test keys, certificates and vectors of this folder once, with the
# openssl command line. The files are checked in; this script documents how they came
# about and is not part of the build. Re-running it makes new keys, so every vector
# changes with them.
set -euo pipefail
cd "$(dirname "$0")"

make_key() {  # name bits
  local name=$1 bits=$2
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:$bits -out $name.pem
  openssl rsa -in $name.pem -traditional -outform DER -out $name.der
  openssl rsa -in $name.pem -pubout -outform DER -out $name.pub.der
  openssl req -new -x509 -key $name.pem -subj "/CN=Korvane test $name" -days 36500 \
    -sha256 -outform DER -out $name.crt.der
  openssl x509 -inform DER -in $name.crt.der -out $name.crt.pem
}
for key in rsa1024_a:1024 rsa2048_a:2048 rsa2048_b:2048; do
  make_key ${key%%:*} ${key##*:}
done
# Made later on its own, the keys above kept: a modulus that is not a whole number of
# bytes (its top byte has a clear top bit), for PSS, whose encoding works to the bit.
make_key rsa2047_a 2047

# Vectors made with rsa2048_a.
key=rsa2048_a.pem
v=vectors
printf 'qzr test message for decryption' > $v/message.txt
openssl pkeyutl -encrypt -inkey $key -in $v/message.txt -pkeyopt rsa_padding_mode:pkcs1 \
  -out $v/pkcs1_encrypted.bin
label=$(printf 'qzr label' | od -An -tx1 | tr -d ' \n')
oaep() {  # file hash mgf-hash label-hex
  local opts=(-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:$2 -pkeyopt rsa_mgf1_md:$3)
  if [ -n "$4" ]; then opts+=(-pkeyopt rsa_oaep_label:$4); fi
  openssl pkeyutl -encrypt -inkey $key -in $v/message.txt "${opts[@]}" -out $v/$1
}
for h in sha1 sha256 sha384 sha512; do
  oaep oaep_${h}_mgf_${h}.bin $h $h ""
  oaep oaep_${h}_mgf_${h}_label.bin $h $h "$label"
done
oaep oaep_sha256_mgf_sha1.bin sha256 sha1 ""
oaep oaep_sha384_mgf_sha1_label.bin sha384 sha1 "$label"
oaep oaep_sha512_mgf_sha256.bin sha512 sha256 ""
oaep oaep_sha1_mgf_sha512_label.bin sha1 sha512 "$label"

# A DigestInfo of SHA-256("abc") signed with PKCS #1 v1.5 (deterministic).
printf '\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20' \
  > $v/digestinfo_sha256_abc.bin
printf 'abc' | openssl dgst -sha256 -binary >> $v/digestinfo_sha256_abc.bin
openssl pkeyutl -sign -inkey $key -in $v/digestinfo_sha256_abc.bin \
  -pkeyopt rsa_padding_mode:pkcs1 -out $v/pkcs1_signature_sha256_abc.bin
# PSS without salt is deterministic too: SHA-256 hash, MGF1 with SHA-1.
printf 'abc' | openssl dgst -sha256 -binary > $v/sha256_abc.bin
openssl pkeyutl -sign -inkey $key -in $v/sha256_abc.bin -pkeyopt rsa_padding_mode:pss \
  -pkeyopt digest:sha256 -pkeyopt rsa_mgf1_md:sha1 -pkeyopt rsa_pss_saltlen:0 \
  -out $v/pss_sha256_mgf_sha1_nosalt_abc.bin
# A salted PSS signature as CNG asks for one: MGF1 with the signature's hash, a salt as
# long as the hash. Random, so kept as made.
openssl pkeyutl -sign -inkey $key -in $v/sha256_abc.bin -pkeyopt rsa_padding_mode:pss \
  -pkeyopt digest:sha256 -pkeyopt rsa_mgf1_md:sha256 -pkeyopt rsa_pss_saltlen:32 \
  -out $v/pss_sha256_salt32_abc.bin

# A slot file as the software token wrote it before it knew elliptic curves (PIN 123456,
# rsa2048_a as "old-key"), kept as written: files of that time must still load.
#   qzrtoken --dir store create 1 --label "Older token" --pin-file pin.txt
#   qzrtoken --dir store import-key 1 rsa2048_a.pem --id old-key
#   cp store/slot-1.json slot_rsa_only.json

# Fixed EC keys, one a curve: PKCS #8 PEM as genpkey writes it, the same key as a SEC 1
# ECPrivateKey in DER, and its SubjectPublicKeyInfo. secp256k1 is a curve the token lacks.
make_ec_key() {  # name curve
  local name=$1 curve=$2
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:$curve \
    -pkeyopt ec_param_enc:named_curve -out $name.pem
  openssl ec -in $name.pem -outform DER -out $name.der
  openssl pkey -in $name.pem -pubout -outform DER -out $name.pub.der
}
for key in ec_p256_a:prime256v1 ec_p384_a:secp384r1 ec_p521_a:secp521r1; do
  make_ec_key ${key%%:*} ${key##*:}
done
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:secp256k1 \
  -pkeyopt ec_param_enc:named_curve -out ec_secp256k1_a.pem
