#include "http/Revalidation.h"

#include "http/CopyFreshness.h"
#include "http/EntityTag.h"
#include "http/HeaderText.h"
#include "http/HttpDate.h"
#include "http/HttpMessage.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

namespace korvane {

Revalidation::Use Revalidation::Judge(const HttpResponse& stored, const HttpRequest& request,
                                      const Policy& policy, std::time_t now,
                                      std::time_t storedAt) {
  const HeaderText header(stored);
  // The validators are looked at only for a copy that is not served as it is.
  const auto notServed = [&] {
    return policy.conditional && ValidatorsOf(header).any() ? Use::kValidate : Use::kRefetch;
  };
  // Without conditional requests a no-cache copy is served as any other:
  // nothing could ask the origin about it.
  if (policy.conditional && RequiresValidation(header)) return notServed();
  if (policy.alwaysSendCache) return Use::kServe;
  const bool fresh =
      policy.conditional
          ? CopyFreshness::IsFresh(header, HeaderText(request), policy.freshAgeRate, storedAt, now)
          : stored.IsFresh(request, 0, policy.freshAgeRate, now);
  return fresh ? Use::kServe : notServed();
}

bool Revalidation::RequiresValidation(const HeaderText& stored) {
  return stored.HasDirective("cache-control", "no-cache");
}

Revalidation::Validators Revalidation::ValidatorsOf(const HeaderText& stored) {
  Validators v;
  if (const std::optional<std::string> etag = stored.Value("etag")) {
    // Parsing is only a test here; the validator keeps the stored text, not a rebuilt one.
    if (EntityTag::Parse(*etag)) v.ifNoneMatch = *etag;
  }
  if (const std::optional<std::string> date = stored.Value("last-modified")) {
    if (ParseHttpDate(*date)) v.ifModifiedSince = *date;
  }
  return v;
}

bool Revalidation::HasOwnConditional(const HeaderText& request) {
  for (std::string_view name :
       {"if-none-match", "if-modified-since", "if-match", "if-unmodified-since", "if-range"}) {
    if (request.Has(name)) return true;
  }
  return false;
}

std::optional<std::string> Revalidation::RefreshedHeader(std::string_view stored,
                                                         std::string_view notModified) {
  const HeaderText old(stored);
  const HeaderText fresh(notModified);
  if (fresh.StatusCode() != "304" || old.StartLine().empty()) return std::nullopt;

  std::string out(old.StartLine());
  out.append("\r\n");
  // Every field the 304 brings replaces all of its stored lines; Age goes
  // in any case, since it described the old answer's arrival.
  const char* const kUpdated[] = {"date", "expires", "cache-control", "etag", "last-modified"};
  bool inFresh[5] = {};
  for (int i = 0; i < 5; ++i) inFresh[i] = fresh.Has(kUpdated[i]);
  // The exclusion list has a fixed six places, so a field the 304 lacks is replaced by "age",
  // which is dropped anyway. A 304 with only Date and ETag gives date, age, age, etag, age, age,
  // and the stored Expires, Cache-Control and Last-Modified survive.
  auto name = [&](int i) -> std::string_view { return inFresh[i] ? kUpdated[i] : "age"; };
  old.AppendFields(out, false, {name(0), name(1), name(2), name(3), name(4), "age"});
  fresh.AppendFields(out, true, {"date", "expires", "cache-control", "etag", "last-modified", "age"});
  out.append("\r\n");
  // The size is checked after the blank line is added, so those two bytes count as well.
  if (out.size() > static_cast<std::size_t>(kHeaderBlockCapacity)) return std::nullopt;
  return out;
}

}  // namespace korvane
