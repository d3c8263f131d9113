#include "platform/registry.h"

#include <algorithm>
#include <cstdint>

#include "text/utf.h"

namespace platform {

RegResult<RegKey> Registry::openRegKey(RegRoot root, std::string_view path, std::uint32_t access) {
  const std::optional<std::u16string> widePath = text::wtf8ToUtf16(path);
  if (!widePath) return error(kErrorInvalidParameter);
  RegHandle key = 0;
  if (const std::uint32_t code = api_.openKey(root, widePath->c_str(), access, &key)) return error(code);
  return RegKey(api_, key);
}

RegResult<RegKeyInfo> Registry::queryRegKeyInfo(const RegKey& key) {
  RegKeyInfo info;
  if (const std::uint32_t code = api_.queryInfoKey(key.get(), &info.numValues, &info.longestValueName)) {
    return error(code);
  }
  return info;
}

NameListing Registry::listValueNames(const RegKey& key, std::int64_t limit, std::int64_t first) {
  NameListing listing;
  const RegResult<RegKeyInfo> info = queryRegKeyInfo(key);
  if (!info) {
    listing.end = NameListing::End::osError;
    listing.error = info.error();
    return listing;
  }
  const std::uint64_t numValues = info->numValues;
  // The query already shows fewer values than a positive limit: endOfList at
  // once. Such a listing returns no names, so enumerating could only confirm
  // it; and a value another program adds between this query and the
  // enumeration no longer made is indistinguishable from one added just
  // after it, so no caller loses a guarantee. Decided here, beside the query
  // that tells it, rather than in a caller that would need a query of its own.
  if (limit > 0 && numValues < static_cast<std::uint64_t>(limit)) {
    listing.end = NameListing::End::endOfList;
    return listing;
  }
  // Past the last possible index, a position reads as the end of the list.
  const auto start = static_cast<std::uint32_t>(std::clamp<std::int64_t>(first, 0, UINT32_MAX));
  // Room for every name the listing can return, and no more: a window of a
  // large key would otherwise reserve the whole key's worth on every pass.
  const std::uint64_t last = limit > 0 ? static_cast<std::uint64_t>(limit) : numValues;
  listing.names.reserve(last > start ? last - start : 0);
  // Sized in unsigned 32-bit arithmetic, like the length the API takes.
  std::uint32_t bufferLength = info->longestValueName + 1;
  std::u16string buffer(bufferLength, u'\0');

  for (std::uint32_t index = start;; ++index) {
    if (limit > 0 && index >= limit) return listing;
    std::uint32_t length = bufferLength;
    std::uint32_t code = api_.enumValue(key.get(), index, buffer.data(), &length);
    while (code == kErrorMoreData) {
      bufferLength = std::max<std::uint32_t>(bufferLength * 2, 1);
      buffer.assign(bufferLength, u'\0');
      length = bufferLength;
      code = api_.enumValue(key.get(), index, buffer.data(), &length);
    }
    if (code == kErrorNoMoreItems) {
      // The key lost values since the query and now holds fewer than the
      // limit: endOfList, without names, as if the query had seen it.
      if (limit > index) {
        listing.names.clear();
        listing.end = NameListing::End::endOfList;
      }
      return listing;
    }
    if (code != 0) {
      listing.end = NameListing::End::osError;
      listing.error = error(code);
      return listing;
    }
    const std::u16string_view units(buffer.data(), std::min<std::size_t>(length, buffer.size()));
    listing.names.push_back({text::utf16ToWtf8(units), units.find(u'\0') == std::u16string_view::npos});
  }
}

RegResult<void> Registry::deleteRegValue(const RegKey& key, std::string_view name) {
  const std::optional<std::u16string> wideName = text::wtf8ToUtf16(name);
  if (!wideName) return error(kErrorInvalidParameter);
  if (const std::uint32_t code = api_.deleteValue(key.get(), wideName->c_str())) return error(code);
  return {};
}

}  // namespace platform
