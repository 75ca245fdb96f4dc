// The news feed document of "/api/news": a page of published articles with an optional total.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/schema.hpp"

namespace quillmere::catalog {

struct PublishedNewsArticle {
  std::string slug;
  std::string category;
  std::string title_zh;
  std::string title_en;
  std::string cover_url;
  std::string published_at;
  std::string status;
};

// Either member can be empty after a read, so no list at all stays distinct from an empty list,
// and a missing total from a total of 0.
struct PublishedNewsFeed {
  std::optional<std::vector<PublishedNewsArticle>> items;
  std::optional<std::uint64_t> total;
};

[[nodiscard]] json::Result<PublishedNewsFeed> read_published_news_feed(std::string_view body);

}  // namespace quillmere::catalog

namespace quillmere::json {

template <>
struct Schema<catalog::PublishedNewsArticle> {
  using T = catalog::PublishedNewsArticle;
  // The quoted text is the JSON key, so title_zh comes from "titleZh". Seven fields are listed,
  // which agrees with both numbers of the pair; a new field changes that count.
  static constexpr auto value = record<T>(
      "PublishedNewsArticle", {7, 7}, Unknown::skip, field<&T::slug>("slug"), field<&T::category>("category"),
      field<&T::title_zh>("titleZh"), field<&T::title_en>("titleEn"), field<&T::cover_url>("coverUrl"),
      field<&T::published_at>("publishedAt"), field<&T::status>("status"));
};

template <>
struct Schema<catalog::PublishedNewsFeed> {
  using T = catalog::PublishedNewsFeed;
  // Optional on reading but always on writing: a feed without a total still writes the "total"
  // key.
  static constexpr auto value = record<T>("PublishedNewsFeed", {2, 2}, Unknown::skip,
                                          field<&T::items>("items", Read::optional, Write::always),
                                          field<&T::total>("total", Read::optional, Write::always));
};

}  // namespace quillmere::json
