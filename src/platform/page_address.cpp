#include "platform/page_address.h"

namespace korvane {

std::string page_address(std::string_view relative_page) {
  std::string address(kPageOrigin);
  address += '/';
  address += relative_page;
  return address;
}

bool is_own_page_address(std::string_view address) {
  if (!address.starts_with(kPageOrigin)) return false;
  const std::string_view rest = address.substr(kPageOrigin.size());
  // "korvane://localhost.evil/" and "korvane://localhost:80/" are other origins.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace korvane
