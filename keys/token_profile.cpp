/*
 * Maps a profile id to one of two shared constant objects; an id other than kStandard gets kMaker.
 */
#include "keys/token_profile.h"

#include "keys/maker_token_profile.h"
#include "keys/standard_token_profile.h"

namespace {

constexpr CMakerTokenProfile kMaker{};
constexpr CStandardTokenProfile kStandard{};

}  // namespace

const CTokenProfile& TokenProfileFor(TokenProfileId id) {
  if (id == TokenProfileId::kStandard) return kStandard;
  return kMaker;
}
