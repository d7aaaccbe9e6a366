/*
 * Checks how CMechanism turns CNG padding flags and padding structures into the PKCS #11 mechanism
 * handed to a token. BuildRsa chooses the mechanism from the flags and, for OAEP, fills its
 * parameter block. PSS takes two steps: BuildRsa leaves the parameters empty, and
 * AttachPssParameters adds them afterwards. GetMechanism then shows the type, parameter pointer
 * and length that the tests compare. No token or module takes part.
 */
#include "cryptoki/mechanism.h"

#include <gtest/gtest.h>

#include "cryptoki/check_ck_rv.h"

namespace {

TEST(Mechanism, PaddingFlagsChooseTheMechanism) {
  struct Case {
    DWORD flags;
    CK_MECHANISM_TYPE mechanism;
  };
  // Several padding flags may be set at once, and the order is PKCS #1, then PSS, then the others.
  // BCRYPT_PAD_NONE is a flag of its own and not zero, so flags of 0 mean PKCS #1 while
  // BCRYPT_PAD_NONE means raw RSA.
  const Case cases[] = {
      {0, CKM_RSA_PKCS},
      {NCRYPT_SILENT_FLAG, CKM_RSA_PKCS},
      {BCRYPT_PAD_PKCS1, CKM_RSA_PKCS},
      {BCRYPT_PAD_PKCS1 | BCRYPT_PAD_PSS, CKM_RSA_PKCS},
      {BCRYPT_PAD_PKCS1 | BCRYPT_PAD_OAEP | BCRYPT_PAD_NONE, CKM_RSA_PKCS},
      {BCRYPT_PAD_PSS, CKM_RSA_PKCS_PSS},
      {BCRYPT_PAD_PSS | BCRYPT_PAD_OAEP, CKM_RSA_PKCS_PSS},
      {BCRYPT_PAD_NONE, CKM_RSA_X_509},
      {BCRYPT_PAD_NONE | NCRYPT_SILENT_FLAG, CKM_RSA_X_509},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    CMechanism mechanism;
    // Padding information that would be read as OAEP if any of these rows looked at it.
    BCRYPT_OAEP_PADDING_INFO decoy{QZR_W("SHA256"), nullptr, 0};
    ASSERT_EQ(mechanism.BuildRsa(&decoy, c.flags), CKR_OK);
    EXPECT_EQ(mechanism.GetMechanism().mechanism, c.mechanism);
    // This holds for the PSS rows too, as BuildRsa alone attaches no PSS parameters.
    EXPECT_EQ(mechanism.GetMechanism().pParameter, nullptr);
    EXPECT_EQ(mechanism.GetMechanism().ulParameterLen, 0u);
  }
}

TEST(Mechanism, OaepBlockFollowsTheHashAndCarriesTheLabel) {
  struct Case {
    const WCHAR* name;
    CK_MECHANISM_TYPE hash;
    CK_RSA_PKCS_MGF_TYPE mgf;
  };
  const Case cases[] = {
      {QZR_W("SHA1"), CKM_SHA_1, CKG_MGF1_SHA1},
      {QZR_W("SHA256"), CKM_SHA256, CKG_MGF1_SHA256},
      {QZR_W("SHA384"), CKM_SHA384, CKG_MGF1_SHA384},
      {QZR_W("SHA512"), CKM_SHA512, CKG_MGF1_SHA512},
      // Anything else is SHA-1: the names are compared exactly.
      {QZR_W("sha256"), CKM_SHA_1, CKG_MGF1_SHA1},
      {QZR_W("SHA256 "), CKM_SHA_1, CKG_MGF1_SHA1},
      {QZR_W("SHA"), CKM_SHA_1, CKG_MGF1_SHA1},
      {QZR_W("MD5"), CKM_SHA_1, CKG_MGF1_SHA1},
      {QZR_W(""), CKM_SHA_1, CKG_MGF1_SHA1},
      {nullptr, CKM_SHA_1, CKG_MGF1_SHA1},
  };
  UCHAR label[] = {'l', 'a', 'b', 'e', 'l'};
  for (const Case& c : cases) {
    // Length 0 goes with a null label pointer and length 5 with the array, so both forms of a
    // caller's structure are covered.
    for (ULONG labelLength : {0u, 5u}) {
      SCOPED_TRACE(::testing::Message() << "hash 0x" << std::hex << c.hash << " label "
                                        << labelLength);
      BCRYPT_OAEP_PADDING_INFO padding{c.name, labelLength ? label : nullptr, labelLength};
      CMechanism mechanism;
      ASSERT_EQ(mechanism.BuildRsa(&padding, BCRYPT_PAD_OAEP | NCRYPT_SILENT_FLAG),
                CKR_OK);
      const CK_MECHANISM& m = mechanism.GetMechanism();
      EXPECT_EQ(m.mechanism, CKM_RSA_PKCS_OAEP);
      ASSERT_EQ(m.ulParameterLen, sizeof(CK_RSA_PKCS_OAEP_PARAMS));
      const auto* oaep = static_cast<const CK_RSA_PKCS_OAEP_PARAMS*>(m.pParameter);
      ASSERT_NE(oaep, nullptr);
      EXPECT_EQ(oaep->hashAlg, c.hash);
      EXPECT_EQ(oaep->mgf, c.mgf);
      EXPECT_EQ(oaep->source, 0u);
      // The pointers are compared, not the bytes: the block refers to the caller's label without
      // copying it, so the label has to live as long as the mechanism is used.
      EXPECT_EQ(oaep->pSourceData, labelLength ? static_cast<void*>(label) : nullptr);
      EXPECT_EQ(oaep->ulSourceDataLen, labelLength);
    }
  }
}

TEST(Mechanism, OaepWithoutPaddingInformationIsRefused) {
  CMechanism mechanism;
  // BuildRsa returns a PKCS #11 result, so the test compares what TranslateTokenResult makes of
  // it, the status a CNG caller would see.
  EXPECT_EQ(TranslateTokenResult(mechanism.BuildRsa(nullptr, BCRYPT_PAD_OAEP)),
            static_cast<uint32_t>(NTE_INVALID_PARAMETER));
  // PKCS #1 and PSS take precedence and need no padding information.
  EXPECT_EQ(mechanism.BuildRsa(nullptr, BCRYPT_PAD_OAEP | BCRYPT_PAD_PKCS1),
            CKR_OK);
  EXPECT_EQ(mechanism.GetMechanism().mechanism, CKM_RSA_PKCS);
}

TEST(Mechanism, PssSignatureBlockNamesHashMaskAndSalt) {
  struct Case {
    const WCHAR* name;
    CK_MECHANISM_TYPE hash;
    CK_RSA_PKCS_MGF_TYPE mgf;
  };
  const Case cases[] = {
      {QZR_W("SHA1"), CKM_SHA_1, CKG_MGF1_SHA1},
      {QZR_W("SHA256"), CKM_SHA256, CKG_MGF1_SHA256},
      {QZR_W("SHA384"), CKM_SHA384, CKG_MGF1_SHA384},
      {QZR_W("SHA512"), CKM_SHA512, CKG_MGF1_SHA512},
  };
  for (const Case& c : cases) {
    // The salt length is passed on as given. 222 is accepted with each of the four hashes, so no
    // limit that depends on the hash is applied at this point.
    for (ULONG salt : {0u, 32u, 222u}) {
      SCOPED_TRACE(::testing::Message() << "hash 0x" << std::hex << c.hash << " salt " << salt);
      BCRYPT_PSS_PADDING_INFO padding{c.name, salt};
      CMechanism mechanism;
      ASSERT_EQ(mechanism.BuildRsa(&padding, BCRYPT_PAD_PSS), CKR_OK);
      // Has to follow BuildRsa, because it acts only on a mechanism already chosen as PSS.
      ASSERT_EQ(mechanism.AttachPssParameters(padding), CKR_OK);
      const CK_MECHANISM& m = mechanism.GetMechanism();
      EXPECT_EQ(m.mechanism, CKM_RSA_PKCS_PSS);
      ASSERT_EQ(m.ulParameterLen, sizeof(CK_RSA_PKCS_PSS_PARAMS));
      const auto* pss = static_cast<const CK_RSA_PKCS_PSS_PARAMS*>(m.pParameter);
      ASSERT_NE(pss, nullptr);
      EXPECT_EQ(pss->hashAlg, c.hash);
      EXPECT_EQ(pss->mgf, c.mgf);
      EXPECT_EQ(pss->sLen, salt);
    }
  }
}

// An unknown hash name is refused here, whereas for OAEP the same name falls back to SHA-1.
TEST(Mechanism, PssBlockOnlyForPssAndOnlyForTheFourNames) {
  for (const WCHAR* name : {QZR_W("sha256"), QZR_W("SHA256 "), QZR_W("MD5"), QZR_W(""),
                            static_cast<const WCHAR*>(nullptr)}) {
    BCRYPT_PSS_PADDING_INFO padding{name, 20};
    CMechanism mechanism;
    // Succeeds even with a bad name, since BuildRsa does not look at the padding information for
    // PSS. The refusal comes from the attach step.
    ASSERT_EQ(mechanism.BuildRsa(&padding, BCRYPT_PAD_PSS), CKR_OK);
    EXPECT_EQ(TranslateTokenResult(mechanism.AttachPssParameters(padding)),
              static_cast<uint32_t>(NTE_INVALID_PARAMETER));
  }
  // Another mechanism is left as it was built.
  BCRYPT_PSS_PADDING_INFO padding{QZR_W("SHA256"), 32};
  CMechanism mechanism;
  ASSERT_EQ(mechanism.BuildRsa(&padding, BCRYPT_PAD_PKCS1 | BCRYPT_PAD_PSS),
            CKR_OK);
  // PKCS #1 won over PSS in the flags, so attaching answers CKR_OK and changes nothing. A caller
  // can therefore attach without first asking which mechanism was chosen.
  ASSERT_EQ(mechanism.AttachPssParameters(padding), CKR_OK);
  EXPECT_EQ(mechanism.GetMechanism().mechanism, CKM_RSA_PKCS);
  EXPECT_EQ(mechanism.GetMechanism().pParameter, nullptr);
}

// One object is built twice on purpose. If the pointer or length of the OAEP block survived, the
// raw RSA mechanism would reach the token with parameters that do not belong to it.
TEST(Mechanism, RebuildingDropsAnEarlierOaepBlock) {
  BCRYPT_OAEP_PADDING_INFO padding{QZR_W("SHA256"), nullptr, 0};
  CMechanism mechanism;
  ASSERT_EQ(mechanism.BuildRsa(&padding, BCRYPT_PAD_OAEP), CKR_OK);
  ASSERT_EQ(mechanism.BuildRsa(nullptr, BCRYPT_PAD_NONE), CKR_OK);
  EXPECT_EQ(mechanism.GetMechanism().mechanism, CKM_RSA_X_509);
  EXPECT_EQ(mechanism.GetMechanism().pParameter, nullptr);
  EXPECT_EQ(mechanism.GetMechanism().ulParameterLen, 0u);
}

}  // namespace
