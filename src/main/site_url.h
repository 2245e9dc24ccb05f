// The product web site's address: parsing by the WHATWG URL rules, origin
// serialisation, and the few edits the shell makes (replace the path,
// append an application/x-www-form-urlencoded query pair).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "replay_converter/result.h"

namespace korvane {

class SiteUrl {
 public:
  // Parses an absolute URL. The error text is the parser's description;
  // callers answer their own fixed texts.
  static Result<SiteUrl> parse(std::string_view text);

  // The whole address (href), fragment included.
  std::string href() const;
  // The address as sent in a request: without the fragment.
  std::string request_target_url() const;
  // "scheme://host[:port]" with the port only when it is not the scheme's
  // default; "null" for an opaque origin (a scheme without a host).
  std::string origin() const;

  // Replaces the whole path ("/api/lineups").
  void set_path(std::string_view path);
  // Drops the query.
  void clear_query();
  // Appends key=value, form-urlencoded, after "&" when a query exists.
  void append_query_pair(std::string_view key, std::string_view value);

  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  std::optional<int> port() const { return port_; }
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

 private:
  std::string scheme_;    // lower case, without ':'
  std::string userinfo_;  // "user:pass" as serialised, empty when none
  bool has_authority_ = false;
  std::string host_;      // serialised host, IPv6 in brackets
  std::optional<int> port_;  // absent when default or not given
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// application/x-www-form-urlencoded byte serialisation of one name or value.
std::string form_urlencode(std::string_view text);

}  // namespace korvane
