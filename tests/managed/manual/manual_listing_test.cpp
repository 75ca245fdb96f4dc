// The listing's checks, the request's rules and the match of a request against a fresh catalog and listing.
#include <gtest/gtest.h>

#include <functional>

#include "config/config.hpp"
#include "json/schema.hpp"
#include "managed/manual/manual_download.hpp"
#include "managed/manual/manual_listing.hpp"
#include "managed/manual/manual_request.hpp"

namespace quillmere::managed {
namespace {

// The match test relies on the order of the two proxies: proxy1 has to come out second and proxy2
// third, after the origin.
DownloadHosts hosts() {
  return {"code.quillmere.test",
          {"assets1.quillmere.test", "assets2.quillmere.test"},
          {"proxy1.quillmere.test", "proxy2.quillmere.test"},
          "update.quillmere.test"};
}

// This page lies on the code host that hosts() gives. The tag page and the file origins are built
// from it, so the two have to change together, or good_release() stops being valid.
const std::string page = "https://code.quillmere.test/owner/repo/releases";
// The catalog's page of the same project, on the compiled-in code host.
const std::string catalog_page = "https://" + std::string(config::code_host) + "/owner/repo/releases";
// A well-formed digest is the lower-case prefix followed by 64 hex digits. The letter case of the
// digits does not matter to the listing, but that of the prefix does, as two cases below show.
const std::string digest = "sha256:" + std::string(64, 'a');

// This is the valid release that the cases start from. Its tag stands in three places: the tag
// itself, the tag page and the file's origin. A case that tests another tag has to rewrite all
// three, or the release is refused for the mismatch and not for the tag.
ManualRelease good_release() {
  return {"b-1", "owner__repo",
          "v2",  page + "/tag/v2",
          false, {{"setup.exe", 1024, digest, page + "/download/v2/setup.exe"}}};
}

// Checks which listed releases are kept. Each case changes a fresh good release and says whether
// it still passes, so a refusal comes from that change alone.
TEST(ManualListing, ReleaseFilter) {
  struct Case {
    const char* what;
    std::function<void(ManualRelease&)> change;
    bool kept;
  };
  // The size limit is inclusive: 256 * 1024 * 1024 = 268435456 bytes pass and 268435457 do not,
  // while 0 bytes are refused at the other end. The release page is compared with its letter case,
  // so "/tag/V2" does not fit the tag "v2".
  const Case cases[] = {
      {"as listed", [](ManualRelease&) {}, true},
      {"tag page in other letter case", [](ManualRelease& r) { r.release = page + "/tag/V2"; }, false},
      {"no files", [](ManualRelease& r) { r.files.clear(); }, false},
      {"256 MiB exactly", [](ManualRelease& r) { r.files[0].bytes = 268435456; }, true},
      {"one byte more", [](ManualRelease& r) { r.files[0].bytes = 268435457; }, false},
      {"empty file", [](ManualRelease& r) { r.files[0].bytes = 0; }, false},
      {"prefix in capitals", [](ManualRelease& r) { r.files[0].digest = "SHA256:" + std::string(64, 'a'); },
       false},
      {"digits in capitals", [](ManualRelease& r) { r.files[0].digest = "sha256:" + std::string(64, 'A'); },
       true},
      {"no prefix", [](ManualRelease& r) { r.files[0].digest = std::string(64, 'a'); }, false},
      {"origin of another tag", [](ManualRelease& r) { r.files[0].origin = page + "/download/v1/setup.exe"; },
       false},
      {"origin of another name",
       [](ManualRelease& r) { r.files[0].origin = page + "/download/v2/other.exe"; }, false},
      {"origin on another host",
       [](ManualRelease& r) {
         // The path is the right one for owner/repo and v2. The host alone differs from the code
         // host in hosts(), and that is enough to refuse it.
         r.files[0].origin = "https://github.com/owner/repo/releases/download/v2/setup.exe";
       },
       false},
      {"one bad file among good ones",
       [](ManualRelease& r) {
         // The second file has a valid size, digest and origin, so its .txt ending is what fails.
         // One refused file drops the whole release; the good setup.exe beside it does not save
         // it.
         r.files.push_back({"notes.txt", 1, digest, page + "/download/v2/notes.txt"});
       },
       false},
      {"tag of 181 bytes",
       [](ManualRelease& r) {
         // The longest tag accepted is 181 bytes. The page and the origin are rebuilt from the new
         // tag here and in the next case, so that between 181 and 182 the length is the one thing
         // that changes the result.
         r.tag = std::string(181, 't');
         r.release = page + "/tag/" + r.tag;
         r.files[0].origin = page + "/download/" + r.tag + "/setup.exe";
       },
       true},
      {"tag of 182 bytes",
       [](ManualRelease& r) {
         r.tag = std::string(182, 't');
         r.release = page + "/tag/" + r.tag;
         r.files[0].origin = page + "/download/" + r.tag + "/setup.exe";
       },
       false},
      {"tag beginning with '-'",
       [](ManualRelease& r) {
         // The page and the origin fit this tag as well, which leaves the leading '-' as the
         // reason for the refusal.
         r.tag = "-v2";
         r.release = page + "/tag/-v2";
         r.files[0].origin = page + "/download/-v2/setup.exe";
       },
       false},
      {"bad build id", [](ManualRelease& r) { r.build_id = ".."; }, false},
      {"project without separator", [](ManualRelease& r) { r.project_id = "owner-repo"; }, false},
  };
  for (const Case& c : cases) {
    // The change is made on a new copy, so no case sees what an earlier one did.
    ManualRelease release = good_release();
    c.change(release);
    EXPECT_EQ(validate_manual_release(release, hosts()), c.kept) << c.what;
  }
  // The compiled-in code host is not the test one.
  EXPECT_FALSE(validate_manual_release(good_release()));
}

// Checks how a project id becomes a path on the code host and which file names may be offered for
// download.
TEST(ManualListing, ProjectIdsAndFileNames) {
  EXPECT_EQ(split_project_id("owner__repo").value(), "/owner/repo");
  // The first "__" separates owner and repository; a later one belongs to the repository's name.
  EXPECT_EQ(split_project_id("owner__re__po").value(), "/owner/re__po");
  // Refused are a missing separator, an empty part on either side of it, a space, a repository
  // that begins with a dot, and two dots in a row.
  for (const char* bad : {"owner", "__repo", "owner__", "own er__repo", "owner__.repo", "a..b__repo"}) {
    EXPECT_EQ(split_project_id(bad).error(), ManagedError::invalid_source) << bad;
  }
  // The last ending decides, in any letter case, so "a.tar.zip" counts as a zip. A name without a
  // dot is taken as its own ending, which is why "exe" and "zip" pass while "setup" below does
  // not.
  for (const char* name : {"setup.exe", "Setup.EXE", "a.tar.zip", "pkg.flatpak", "x.msi", "exe", "zip"}) {
    EXPECT_TRUE(allowed_manual_extension(name)) << name;
  }
  // An allowed ending is not enough. ".setup.exe", "a..exe", "my setup.exe" and "CON.exe" end in
  // .exe and are still refused: for the leading dot, the double dot, the space and the Windows
  // device name. In "setup.exe.txt" the last ending is the wrong one.
  for (const char* name : {"setup.exe.txt", ".setup.exe", "a..exe", "my setup.exe", "setup.exe/", "CON.exe",
                           "setup", "notes.txt", ""}) {
    EXPECT_FALSE(allowed_manual_extension(name)) << name;
  }
}

// Covers decoding alone. Values such as "d" for a digest or "o" for an origin are accepted here,
// since their content is the business of validate_manual_release.
TEST(ManualListing, DocumentsReadStrictly) {
  const std::string file = R"({"name":"a.exe","bytes":1,"digest":"d","origin":"o"})";
  // Tells whether the text decodes; the decoded listing itself is dropped.
  auto read = [](const std::string& text) { return json::decode_text<ManualListing>(text).has_value(); };
  // Unknown keys are ignored, at the top level here and inside an item further down ("x":0).
  EXPECT_TRUE(read(R"({"items":[],"extra":1})"));
  // The same document may come as arrays, with the values in field order: build id, project id,
  // tag, release page, preview flag and files.
  EXPECT_TRUE(read(R"({"items":[["b","owner__repo","v","r",false,[["a.exe",1,"d","o"]]]]})"));
  EXPECT_TRUE(read(R"({"items":[{"buildId":"b","projectId":"p","tag":"t","release":"r","preview":true,"x":0,)"
                   R"("files":[)" +
                   file + "]}]}"));
  // Refused are a repeated key, missing items, text where a bool belongs, and a file without its
  // origin, as an object or as an array. A byte count has to be written as a plain non-negative
  // integer: 1.0 and 1e3 are whole numbers and fail all the same, because of how they are written.
  for (const std::string& bad : {
           std::string(R"({"items":[],"items":[]})"),
           std::string(R"({"page":1})"),
           std::string(R"({"items":[{"buildId":"b","projectId":"p","tag":"t","release":"r","preview":"no",)"
                       R"("files":[]}]})"),
           std::string(R"({"items":[{"buildId":"b","projectId":"p","tag":"t","release":"r","preview":true,)"
                       R"("files":[{"name":"a.exe","bytes":-1,"digest":"d","origin":"o"}]}]})"),
           std::string(R"({"items":[{"buildId":"b","projectId":"p","tag":"t","release":"r","preview":true,)"
                       R"("files":[{"name":"a.exe","bytes":1.0,"digest":"d","origin":"o"}]}]})"),
           std::string(R"({"items":[{"buildId":"b","projectId":"p","tag":"t","release":"r","preview":true,)"
                       R"("files":[{"name":"a.exe","bytes":1e3,"digest":"d","origin":"o"}]}]})"),
           std::string(R"({"items":[{"buildId":"b","projectId":"p","tag":"t","release":"r","preview":true,)"
                       R"("files":[{"name":"a.exe","bytes":1,"digest":"d"}]}]})"),
           std::string(R"({"items":[["b","p","t","r",false,[["a.exe",1,"d"]]]]})"),
       }) {
    EXPECT_FALSE(read(bad)) << bad;
  }
}

// The request is read more strictly than the listing: its seven keys have to be there and no
// others. The rules for their values are then checked in a second step by validate_manual_request.
TEST(ManualRequest, ReadsSevenKeysAndChecksTheirRules) {
  const std::string good = R"({"buildId":"b-1","projectId":"owner__repo","tag":"v2","name":"setup.exe",)"
                           R"("bytes":1024,"digest":")" +
                           digest + R"(","speedCapMbps":1.5})";
  auto request = json::decode_text<ManualFileRequest>(good);
  ASSERT_TRUE(request) << request.error().message;
  // Validation hands back the digest without its prefix, that is the bare 64 hex digits.
  EXPECT_EQ(validate_manual_request(*request).value(), std::string(64, 'a'));
  EXPECT_TRUE(json::decode_text<ManualFileRequest>(R"(["b-1","owner__repo","v2","setup.exe",1024,")" +
                                                   digest + R"(",0])"));
  // Cuts off the closing brace and adds an eighth key. The listing would ignore an unknown key,
  // but the request is refused.
  EXPECT_FALSE(json::decode_text<ManualFileRequest>(good.substr(0, good.size() - 1) + R"(,"x":1})"));
  // The speed cap is missing here and in the array below. It has no default: a request without a
  // cap sends 0 for it, as the seven-value array above does.
  EXPECT_FALSE(json::decode_text<ManualFileRequest>(
      R"({"buildId":"b-1","projectId":"owner__repo","tag":"v2","name":"setup.exe","bytes":1024,"digest":"d"})"));
  EXPECT_FALSE(json::decode_text<ManualFileRequest>(R"(["b-1","owner__repo","v2","setup.exe",1024,"d"])"));

  struct Case {
    std::function<void(ManualFileRequest&)> change;
    ManagedError code;
  };
  // A bad project id answers invalid_source, the code that split_project_id gives; the other bad
  // fields answer invalid_manifest.
  const Case cases[] = {
      {[](ManualFileRequest& r) { r.build_id = "."; }, ManagedError::invalid_manifest},
      {[](ManualFileRequest& r) { r.project_id = "repo"; }, ManagedError::invalid_source},
      {[](ManualFileRequest& r) { r.tag = "a..b"; }, ManagedError::invalid_manifest},
      {[](ManualFileRequest& r) { r.name = "notes.txt"; }, ManagedError::invalid_manifest},
      {[](ManualFileRequest& r) { r.digest = "sha256:abc"; }, ManagedError::invalid_manifest},
  };
  for (const Case& c : cases) {
    // Starts again from the decoded valid request, so that one field at a time is wrong.
    ManualFileRequest r = *request;
    c.change(r);
    EXPECT_EQ(validate_manual_request(r).error(), c.code);
  }
  // The partial file depends on the build and the digest only, in any letter case of the digest.
  ManualFileRequest upper = *request;
  // This spelling, prefix included, has to lead to the same path as the lower-case one. Otherwise
  // one download could end up with two partial files.
  upper.digest = "SHA256:" + std::string(64, 'A');
  upper.name = "other.zip";
  EXPECT_EQ(manual_partial_path(*request, "/d").value(), manual_partial_path(upper, "/d").value());
  // The file name has 70 characters: the 64 of a SHA-256 in hex and 6 more around them. Neither
  // the build id nor the requested name can appear in it at full length.
  EXPECT_EQ(manual_partial_path(*request, "/d")->filename().string().size(), 1 + 64 + 5u);
}

// The catalog's side of the match. Its build id and project id equal those of good_release(), but
// its release page lies on the compiled-in code host, not on the test one.
catalog::LauncherBuild catalog_build() {
  catalog::LauncherBuild build;
  build.build_id = "b-1";
  build.project_id = "owner__repo";
  build.kind = catalog::BuildKind::leaderboard;
  build.release_url = catalog_page;
  build.package_availability = catalog::PackageAvailability::available;
  return build;
}

// A request has to agree with the catalog and with the listing. Each case disturbs one of the
// three and names the code expected for it.
TEST(ManualMatch, CatalogAndListingDecide) {
  // These values repeat good_release() field by field, and the last one is the speed cap. If the
  // release changes, this has to follow, or the "listed" case fails.
  const ManualFileRequest request{"b-1", "owner__repo", "v2", "setup.exe", 1024, digest, 0};
  struct Case {
    const char* what;
    std::function<void(catalog::BootstrapResponse&, std::vector<ManualRelease>&, ManualFileRequest&)> change;
    // Empty means that the match is expected to succeed.
    std::optional<ManagedError> code;
  };
  using B = catalog::BootstrapResponse;
  using L = std::vector<ManualRelease>;
  using R = ManualFileRequest;
  // The codes tell three situations apart: source_unavailable for a stale catalog, withdrawn for a
  // build or digest that the client policy revokes, and changed when the catalog or the listing no
  // longer fits the request. A revoked digest is found in capitals and without its prefix, while
  // the request's own digest has to keep the prefix.
  const Case cases[] = {
      {"listed", [](B&, L&, R&) {}, std::nullopt},
      {"stale catalog", [](B& b, L&, R&) { b.stale = true; }, ManagedError::source_unavailable},
      {"revoked build", [](B& b, L&, R&) { b.client_policy.revoked_build_ids = {"b-1"}; },
       ManagedError::withdrawn},
      {"revoked digest in capitals without prefix",
       [](B& b, L&, R&) { b.client_policy.revoked_digests = {std::string(64, 'A')}; },
       ManagedError::withdrawn},
      {"archive build", [](B& b, L&, R&) { b.builds[0].kind = catalog::BuildKind::archive; },
       ManagedError::changed},
      {"withdrawn package",
       [](B& b, L&, R&) { b.builds[0].package_availability = catalog::PackageAvailability::withdrawn; },
       ManagedError::changed},
      {"unlisted repository",
       [](B& b, L&, R&) {
         // catalog_build() leaves the hardware status empty, so it has to be created first. The
         // deciding reason stands second in the list, which shows that more than the first entry
         // is looked at.
         b.builds[0].hardware_status.emplace();
         b.builds[0].hardware_status->reasons = {"x", "repository_unlisted"};
       },
       ManagedError::changed},
      {"release page of another project",
       [](B& b, L&, R&) {
         // The host is the right one and the project is not, so the page's path has to fit the
         // build's project id too.
         b.builds[0].release_url = "https://" + std::string(config::code_host) + "/owner/other/releases";
       },
       ManagedError::changed},
      // The download network's code host is where files come from, not a page the catalog may name.
      {"release page on the download network's code host",
       [](B& b, L&, R&) { b.builds[0].release_url = page; }, ManagedError::changed},
      {"no release", [](B&, L& l, R&) { l.clear(); }, ManagedError::changed},
      {"another tag", [](B&, L&, R& r) { r.tag = "v3"; }, ManagedError::changed},
      {"digest without prefix", [](B&, L&, R& r) { r.digest = std::string(64, 'a'); }, ManagedError::changed},
      {"another size", [](B&, L&, R& r) { r.bytes = 1023; }, ManagedError::changed},
  };
  for (const Case& c : cases) {
    // Catalog, listing and request are built anew for each case, since the changes are made in
    // place.
    B bootstrap;
    bootstrap.builds = {catalog_build()};
    L releases = {good_release()};
    R r = request;
    c.change(bootstrap, releases, r);
    auto urls = match_manual_release(r, bootstrap, releases, hosts());
    // A failed match holds no addresses, so the loop has to go on before the checks of the list.
    if (c.code) {
      EXPECT_EQ(urls.error(), *c.code) << c.what;
      continue;
    }
    ASSERT_TRUE(urls) << c.what;
    // The origin, then its two proxy forms; never the fallback by digest.
    ASSERT_EQ(urls->size(), 3u);
    EXPECT_EQ((*urls)[0].href(), page + "/download/v2/setup.exe");
    EXPECT_EQ((*urls)[1].host, "proxy1.quillmere.test");
    EXPECT_EQ((*urls)[2].host, "proxy2.quillmere.test");
  }
}

}  // namespace
}  // namespace quillmere::managed
