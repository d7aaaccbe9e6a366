/*
 * Defines the constructor and destructor out of line, both defaulted.
 */
#include "keys/cryptoki_key_pair.h"

CCryptokiKeyPair::CCryptokiKeyPair() = default;

CCryptokiKeyPair::~CCryptokiKeyPair() = default;
