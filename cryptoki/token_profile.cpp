/*
 * Picks one of two constexpr profile instances by id; every id other than kStandard gets the
 * maker's.
 */
#include "cryptoki/token_profile.h"

#include "cryptoki/maker_token_profile.h"
#include "cryptoki/standard_token_profile.h"

namespace {

constexpr CMakerTokenProfile kMaker{};
constexpr CStandardTokenProfile kStandard{};

}  // namespace

const CTokenProfile& TokenProfileFor(TokenProfileId id) {
  if (id == TokenProfileId::kStandard) return kStandard;
  return kMaker;
}
