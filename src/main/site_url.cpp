#include "main/site_url.h"

#include <curl/curl.h>
#include <idn2.h>

#include <cstdint>
#include <memory>

#include "replay_converter/text.h"

namespace korvane {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Schemes with a host-based (tuple) origin and a default port.
std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The input clean-up of the URL standard: leading and trailing C0 controls and
// spaces go, tabs and newlines anywhere go.
std::string strip_input(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_c0_or_space(text[begin])) ++begin;
  while (end > begin && is_c0_or_space(text[end - 1])) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// The scheme, lower-cased, when the text starts with a valid one.
std::optional<std::string> leading_scheme(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return ascii_lower(text.substr(0, colon));
}

// One part of the parsed address. curl may hand back a text even when it
// reports a failure, so whatever it hands back is freed.
std::optional<std::string> get_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  CURLUcode code = curl_url_get(url, part, &value, 0);
  std::optional<std::string> out;
  if (code == CURLUE_OK && value != nullptr) out = std::string(value);
  curl_free(value);
  return out;
}

// The ASCII form of an international host name, by the lookup rules that curl
// applies (UTS 46 non-transitional, transitional for names that the first
// refuses). libidn2 is called here directly on the UTF-8 text: curl's own
// conversion goes through the process locale, so it fails in a locale that is
// not UTF-8, and then leaks its copy of the host.
std::optional<std::string> ascii_host(const std::string& host) {
  auto lookup = [&](int flags, int* code) -> std::optional<std::string> {
    std::uint8_t* ascii = nullptr;
    *code = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(host.c_str()), &ascii, flags);
    std::optional<std::string> out;
    if (*code == IDN2_OK && ascii != nullptr) out = std::string(reinterpret_cast<const char*>(ascii));
    idn2_free(ascii);
    return out;
  };
  int code = IDN2_OK;
  auto out = lookup(IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, &code);
  if (!out && code == IDN2_DISALLOWED) out = lookup(IDN2_NFC_INPUT | IDN2_TRANSITIONAL, &code);
  return out;
}

}  // namespace

Result<SiteUrl> SiteUrl::parse(std::string_view text) {
  std::string input = strip_input(text);
  auto scheme = leading_scheme(input);
  if (!scheme) return make_error("relative URL without a base");
  if (!is_valid_utf8(input)) return make_error("invalid UTF-8 in URL");

  if (is_special(*scheme)) {
    // Special schemes treat a backslash like a slash before the query.
    std::size_t stop = input.find_first_of("?#");
    for (std::size_t i = 0; i < std::min(stop, input.size()); ++i) {
      if (input[i] == '\\') input[i] = '/';
    }
  }

  SiteUrl url;
  url.scheme_ = *scheme;

  if (url.scheme_ == "file") {
    // file: URLs have an opaque origin; only their path matters to us.
    std::string_view rest = std::string_view(input).substr(5);
    std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
      url.fragment_ = std::string(rest.substr(hash + 1));
      rest = rest.substr(0, hash);
    }
    std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
      url.query_ = std::string(rest.substr(question + 1));
      rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
      rest.remove_prefix(2);
      std::size_t slash = rest.find('/');
      url.host_ = ascii_lower(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    url.has_authority_ = true;
    url.path_ = rest.empty() ? "/" : std::string(rest);
    return url;
  }

  CurlUrl handle(curl_url());
  if (!handle) return make_error("out of memory");
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(),
                                CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  if (code != CURLUE_OK) return make_error(curl_url_strerror(code));

  auto host = get_part(handle.get(), CURLUPART_HOST);
  if (!host || host->empty()) return make_error("empty host");
  bool ascii = true;
  for (unsigned char c : *host) ascii = ascii && c < 0x80;
  if (!ascii) {
    host = ascii_host(*host);
    if (!host) return make_error("invalid international domain name");
  }
  url.has_authority_ = true;
  url.host_ = ascii_lower(*host);

  auto user = get_part(handle.get(), CURLUPART_USER);
  auto password = get_part(handle.get(), CURLUPART_PASSWORD);
  if (user && !user->empty()) url.userinfo_ = *user;
  if (password && !password->empty()) url.userinfo_ += ":" + *password;

  if (auto port = get_part(handle.get(), CURLUPART_PORT)) {
    int number = std::stoi(*port);
    if (default_port(url.scheme_) != number) url.port_ = number;
  }
  url.path_ = get_part(handle.get(), CURLUPART_PATH).value_or("/");
  if (url.path_.empty()) url.path_ = "/";
  url.query_ = get_part(handle.get(), CURLUPART_QUERY);
  url.fragment_ = get_part(handle.get(), CURLUPART_FRAGMENT);
  // curl drops an empty fragment; the URL standard keeps the "#".
  if (!url.fragment_ && input.find('#') != std::string::npos) url.fragment_ = "";
  return url;
}

std::string SiteUrl::request_target_url() const {
  std::string out = scheme_ + ":";
  if (has_authority_) {
    out += "//";
    if (!userinfo_.empty()) out += userinfo_ + "@";
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  }
  out += path_;
  if (query_) out += "?" + *query_;
  return out;
}

std::string SiteUrl::href() const {
  std::string out = request_target_url();
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string SiteUrl::origin() const {
  if (!default_port(scheme_) || host_.empty()) return "null";
  std::string out = scheme_ + "://" + host_;
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

void SiteUrl::set_path(std::string_view path) { path_ = std::string(path); }

void SiteUrl::clear_query() { query_.reset(); }

void SiteUrl::append_query_pair(std::string_view key, std::string_view value) {
  std::string pair = form_urlencode(key) + "=" + form_urlencode(value);
  if (query_ && !query_->empty()) {
    *query_ += "&" + pair;
  } else {
    query_ = std::move(pair);
  }
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                 c == '-' || c == '.' || c == '_';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace korvane
