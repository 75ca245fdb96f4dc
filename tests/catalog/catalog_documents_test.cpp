// The catalog's documents: each fixture read and written back must equal its golden byte for byte, and the
// edge cases of every record run as rows of one table (document text, accepted or not, expected write-back).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "catalog/bootstrap.hpp"
#include "catalog/news.hpp"
#include "catalog/packages.hpp"

namespace quillmere::catalog {
namespace {

// Reads catalog documents into their record types, writes them back and compares the resulting
// text. Whole fixture files go straight through round_trip; the table rows go through run, which
// picks the record type from the row's name and then calls round_trip. Because a failed read comes
// back as a string starting with "error: ", successes and failures can share one table. The
// builder functions supply a complete valid document around the part a row wants to vary, and
// their _out partners give the matching write-back.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUILLMERE_FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The type argument selects the record to decode. The result is either the encoded text or the
// error message behind a fixed prefix, so callers need a single string comparison for both
// outcomes.
template <class T>
std::string round_trip(std::string_view text) {
  auto value = json::decode_text<T>(text);
  // The prefix is what the table loop looks for, so changing it here means changing the loop and
  // the expected error strings too.
  if (!value) return "error: " + value.error().message;
  // Encoding is taken to succeed for a value that was just decoded; its result is dereferenced
  // without a check.
  return *json::encode(*value);
}

// The comparison is on exact bytes, so member order, number format, omitted members and even a
// newline at the end of a golden file matter.
TEST(CatalogGoldens, ReadAndWrittenBackIsByteIdentical) {
  EXPECT_EQ(round_trip<BootstrapResponse>(fixture("bootstrap-full.json")),
            fixture("bootstrap-full.expected.json"));
  // The minimal documents exercise what is written for members that the input leaves out, which
  // the full ones cannot show.
  EXPECT_EQ(round_trip<BootstrapResponse>(fixture("bootstrap-minimal.json")),
            fixture("bootstrap-minimal.expected.json"));
  EXPECT_EQ(round_trip<PackagesResponse>(fixture("packages-b-1.json")),
            fixture("packages-b-1.expected.json"));
  EXPECT_EQ(round_trip<PackagesResponse>(fixture("packages-min14.json")),
            fixture("packages-min14.expected.json"));
  EXPECT_EQ(round_trip<PublishedNewsFeed>(fixture("news-feed.json")), fixture("news-feed.expected.json"));
}

// A row: the record, its text, and the write-back (empty: the read must fail; "error: …" names the message).
struct Row {
  // Selects the record type in run; it must match one of the names tested there.
  std::string_view record;
  // Owned strings, because many rows build their text at run time from the helper functions.
  std::string text;
  std::string expected;
};

// Turns the row's name into a template argument, which has to be fixed at compile time, hence the
// chain of comparisons. A new record type needs a line here before rows can use it.
std::string run(const Row& row) {
  const std::string_view r = row.record;
  // Both members may be absent and are then written as null. The total must be a whole number from
  // zero up: -0 is read as 0, while -1, 1.5 and "3" fail. The array form is stricter about
  // absence: [[],5] reads, but [[]] is one value short.
  if (r == "feed") return round_trip<PublishedNewsFeed>(row.text);
  // The cover URL may be an empty string but not missing, and an unknown member is accepted and
  // left out of the write-back.
  if (r == "article") return round_trip<PublishedNewsArticle>(row.text);
  // The schema version is judged as soon as it is read, so {"schemaVersion":2} reports the version
  // and not the missing snapshotId. Games are written sorted by key, so z, a becomes a, z. A
  // repeated key keeps the later value, but the earlier one must still decode. Blanks after the
  // document are accepted; other text there, or a byte order mark in front, is not.
  if (r == "bootstrap") return round_trip<BootstrapResponse>(row.text);
  // Both members are required, and the message names the first missing one: {} complains about
  // projects, not lab.
  if (r == "library") return round_trip<ProjectLibrary>(row.text);
  // The state is free text, so "weird" is kept. The array form takes thirteen values; null in the
  // place of notes fails where an empty list reads.
  if (r == "entry") return round_trip<ProjectEntry>(row.text);
  // Five required values in either form; the string "true" is not taken as a boolean.
  if (r == "note") return round_trip<ProjectNote>(row.text);
  // A null titleLanguage disappears on writing, while "en" is kept. The cover URL may be empty but
  // not null.
  if (r == "highlight") return round_trip<NewsHighlight>(row.text);
  // Counts are 32-bit: 4294967295 reads and 4294967296 fails, as does 2.0. The frame rate is
  // floating point, so 60 is written as 60.0. A range needs exactly two numbers. fps may be absent
  // and is written as null, but withEvidence has to be present even when its value is null.
  if (r == "mode") return round_trip<LabMode>(row.text);
  // Memory sizes are whole numbers, so 16.0 fails, while scores are floating point and 1200 is
  // written as 1200.0.
  if (r == "target") return round_trip<HardwareReferenceTarget>(row.text);
  // A null anonymousPlaytests is omitted, but false is written, so "no answer" and "no" stay
  // distinct. Member names are matched by exact case. Repeated revoked ids are kept as they came,
  // and the array form needs seven values.
  if (r == "policy") return round_trip<ClientPolicy>(row.text);
  // The minimum size covers the full unsigned 64-bit range: 18446744073709551615 survives the
  // round trip exactly and one more fails. 1.0 and 1e6 fail although they are whole, because the
  // number must be written as an integer. A required file may be an object or an array such as
  // ["q",0].
  if (r == "game") return round_trip<GameBase>(row.text);
  // An empty olderReleases list is omitted on writing and null is refused for it, while a null
  // fallback, unavailableReason or legacyVariantId counts as absent. In array form fourteen values
  // are enough; thirteen or seventeen fail.
  if (r == "packages") return round_trip<PackagesResponse>(row.text);
  if (r == "file") return round_trip<PackageFile>(row.text);
  // Only the id is required. An empty gpus list is omitted on writing, but null in its place is an
  // error.
  if (r == "variant") return round_trip<PackageVariant>(row.text);
  // The vendor id has 16 bits: 65535 reads, 65536 and -1 fail, and so does 4318.0. Repeated device
  // ids are kept, and an empty list is omitted.
  if (r == "gpu") return round_trip<PackageGpu>(row.text);
  // The format must match exactly, so "ZIP" and " zip" fail, but the object {"zip":null} is
  // another accepted spelling of "zip". Arguments are written as [] even when absent. In array
  // form the format stands fourth, after three optional values.
  if (r == "recipe") return round_trip<RuntimeRecipe>(row.text);
  // The kind is free text. The relative path may be left out but not set to null, in object or
  // array form.
  if (r == "dirmode") return round_trip<GameDirMode>(row.text);
  // The three flags default to false, so {} and [] both read as a full record. An explicit null is
  // not a default and fails.
  if (r == "sync") return round_trip<ProjectSync>(row.text);
  // An empty reasons list and a null environment are both omitted on writing. The array form opens
  // with an optional slot: null reads there, "x" does not.
  if (r == "status") return round_trip<HardwareStatus>(row.text);
  // A flatpak value of false is written back, since absence alone leaves it out; a null
  // extraDiskGb counts as absent and -1 fails.
  if (r == "env") return round_trip<HardwareEnvironment>(row.text);
  // Absent fps and reports are written as null, and a score of 87 becomes 87.0. The array form
  // needs its nulls: [1,null,"on"] is one value short of four.
  if (r == "standing") return round_trip<BuildStanding>(row.text);
  // The lists may be empty but not null.
  if (r == "report") return round_trip<BuildReport>(row.text);
  // upstreamManaged is written when true and omitted when false, and null is refused. The rank is
  // a 32-bit whole number, so 4294967296 and 1.0 fail. buildID is not buildId: it is ignored as an
  // unknown member and causes no duplicate error.
  if (r == "build") return round_trip<LauncherBuild>(row.text);
  // Optional requirements may be missing but not null. True values are written in the record's own
  // order and not the input's: dx12 lands after avx2 and verifiedVersion before os, while a false
  // dxr vanishes.
  if (r == "req") return round_trip<BuildRequirements>(row.text);
  return "unknown record";
}

// Pieces to build larger documents from.
const std::string policy =
    R"({"minLauncherVersion":"1","latestLauncherVersion":"2","updateUrgency":"u","revokedBuildIds":[],"revokedDigests":[]})";
// What the text above becomes after a round trip: notice was absent and is written as null,
// whereas the equally absent anonymousPlaytests is left out.
const std::string policy_out =
    R"({"minLauncherVersion":"1","latestLauncherVersion":"2","updateUrgency":"u","notice":null,"revokedBuildIds":[],"revokedDigests":[]})";
// The ten members that a requirements object must have, already in write order, so the text is its
// own write-back. Rows add optional members by cutting off the closing brace.
const std::string req10 =
    R"({"os":"w","win11":false,"avx2":false,"dx12MeshShaders":false,"shaderModel":"","nvidiaRtx":false,"minRamGb":0,"recommendedRamGb":0,"ssdRequired":false,"minSystemFreeGb":0})";

// The extra members are pasted in just before the closing brace, so they must be empty or begin
// with a comma. The games argument replaces the whole value, which lets a row test key order and
// repeated keys.
std::string bootstrap(const std::string& extra_members, const std::string& games = "{}") {
  return R"({"schemaVersion":1,"snapshotId":"s","rulesVersion":"r","generatedAt":"g","sourceDate":"d","stale":false,"clientPolicy":)" +
         policy + R"(,"games":)" + games +
         R"(,"builds":[],"hardwareReference":{"syncedAt":"","targets":[]},"newsHighlights":[])" +
         extra_members + "}";
}
// Uses policy_out, since the nested policy gains its null notice on writing. A library text would
// be pasted between builds and hardwareReference, so it too needs a leading comma.
std::string bootstrap_out(const std::string& games = "{}", const std::string& library = "") {
  return R"({"schemaVersion":1,"snapshotId":"s","rulesVersion":"r","generatedAt":"g","sourceDate":"d","stale":false,"clientPolicy":)" +
         policy_out + R"(,"games":)" + games + R"(,"builds":[])" + library +
         R"(,"hardwareReference":{"syncedAt":"","targets":[]},"newsHighlights":[]})";
}

// Members follow the requirements object and need a leading comma. Rows that vary a member already
// present replace it in the finished text instead, because adding it again would be a duplicate.
std::string build(const std::string& members) {
  return R"({"buildId":"b","projectId":"p","name":"n","kind":"archive","rank":0,"stage":"","stageCode":"","gameBase":"","projectDescription":"","projectURL":"","releaseURL":"","packageAvailability":"available","hasManagedPackages":false,"requirements":)" +
         req10 + members + "}";
}
// The input names neither standing nor projectReport, yet both are written as null. The
// initialiser uses req10, so that constant has to stay defined above this one.
const std::string build_out =
    R"({"buildId":"b","projectId":"p","name":"n","kind":"archive","rank":0,"stage":"","stageCode":"","gameBase":"","projectDescription":"","projectURL":"","releaseURL":"","packageAvailability":"available","hasManagedPackages":false,"requirements":)" +
    req10 + R"(,"standing":null,"projectReport":null})";

// The urls argument is raw JSON for the whole value, not a list of strings, so rows can also pass
// null or [1]. Extra members need a leading comma.
std::string file(const std::string& urls, const std::string& extra = "") {
  return R"({"assetId":"a","id":1,"name":"n","bytes":1,"estimatedExtractedBytes":1,"digest":"d","guided":false,"supplement":false,"label":"","verifiedEntries":[],"gameBase":"g","gameDirMode":{"kind":"none"},"urls":)" +
         urls + extra + "}";
}
// Takes no extra members: the runtime and variant nulls that a row adds to the input are omitted
// on writing.
std::string file_out(const std::string& urls) {
  return R"({"assetId":"a","id":1,"name":"n","bytes":1,"estimatedExtractedBytes":1,"digest":"d","guided":false,"supplement":false,"label":"","verifiedEntries":[],"gameBase":"g","gameDirMode":{"kind":"none"},"urls":)" +
         urls + "}";
}

// Again pasted before the closing brace with a leading comma. A member that is already in the
// text, such as files, would be refused as a duplicate.
std::string packages(const std::string& members) {
  return R"({"schemaVersion":1,"buildId":"b","buildName":"n","availability":"available","releaseId":"r","sharedProject":false,"version":"v","publishedAt":"","trustTier":"","stale":false,"files":[],"manifestSignature":"")" +
         members + "}";
}
// Equal to packages(""), so the shortest accepted document is written back unchanged; optional
// members that are null or empty vanish into this same text.
const std::string packages_out =
    R"({"schemaVersion":1,"buildId":"b","buildName":"n","availability":"available","releaseId":"r","sharedProject":false,"version":"v","publishedAt":"","trustTier":"","stale":false,"files":[],"manifestSignature":""})";

// The same message covers a wrong scheme, a user name or password, and a host or port that does
// not parse, so a row cannot tell which check refused the URL.
const std::string url_error = "error: package URL must be HTTPS without credentials";
// Shared by the bootstrap and packages documents. It is expected for whole numbers other than 1,
// such as 0 and 2; a version of the wrong type or size fails with some other message.
const std::string schema_error = "error: unsupported launcher schema version";

// Some rules run through many records: unknown members are dropped, a known member given twice is
// an error even when both values are null, and a record may also be given as an array in field
// order. An absent required member is named in the message.
TEST(CatalogRecords, EdgeCasesOfEveryRecord) {
  // Rows that change one member find its text and replace exactly that many characters: "bytes":1
  // with its quotes is 9 long. The opening quote in the search keeps estimatedExtractedBytes from
  // matching. Where a row uses policy.substr(1), the opening brace is cut off so that new members
  // can be put in front of the old ones.
  const std::vector<Row> rows = {
      // News feed and articles.
      {"feed", "{}", R"({"items":null,"total":null})"},
      {"feed", R"({"items": [], "total": 0})", R"({"items":[],"total":0})"},
      {"feed", R"({"total":-0})", R"({"items":null,"total":0})"},
      {"feed", R"({"total":-1})", ""},
      {"feed", R"({"total":1.5})", ""},
      {"feed", R"({"total":"3"})", ""},
      {"feed", "[[], 5]", R"({"items":[],"total":5})"},
      {"feed", "[[]]", ""},
      {"feed",
       R"({"items":[{"slug":"s","category":"c","titleZh":"z","titleEn":null,"coverUrl":"u","publishedAt":"p","status":"s"}]})",
       ""},
      {"article", R"({"slug":"s","category":"c","titleZh":"z","titleEn":"e","publishedAt":"p","status":"s"})",
       ""},
      {"article",
       R"({"slug":"s","category":"c","titleZh":"z","titleEn":"e","coverUrl":"","publishedAt":"p","status":"s","x":[1]})",
       R"({"slug":"s","category":"c","titleZh":"z","titleEn":"e","coverUrl":"","publishedAt":"p","status":"s"})"},
      // Bootstrap document.
      {"bootstrap", bootstrap(""), bootstrap_out()},
      {"bootstrap", bootstrap(R"(,"unknown":{"a":[1,{"b":null}]})"), bootstrap_out()},
      {"bootstrap", bootstrap(R"(,"projectLibrary":null)"), bootstrap_out()},
      {"bootstrap", R"({"schemaVersion":2})", schema_error},
      {"bootstrap", R"({"schemaVersion":0,"snapshotId":"s"})", schema_error},
      {"bootstrap", R"({"schemaVersion":1.0})", ""},
      {"bootstrap", R"({"schemaVersion":"1"})", ""},
      {"bootstrap", R"({"schemaVersion":-1})", ""},
      {"bootstrap", R"({"schemaVersion":256})", ""},
      {"bootstrap", R"({"snapshotId":"s"})", "error: missing field `schemaVersion`"},
      {"bootstrap", R"({"schemaVersion":1,"rulesVersion":"r"})", "error: missing field `snapshotId`"},
      {"bootstrap", bootstrap(R"(,"builds":[])"), "error: duplicate field `builds`"},
      {"bootstrap", R"({"schemaVersion":1,"stale":null})", ""},
      {"bootstrap", bootstrap("", R"({"z":["Z","z.exe",[]],"a":["A","a.exe",[]]})"),
       bootstrap_out(
           R"({"a":{"name":"A","primaryExe":"a.exe","requiredFiles":[]},"z":{"name":"Z","primaryExe":"z.exe","requiredFiles":[]}})")},
      {"bootstrap", bootstrap("", R"({"k":["old","o.exe",[]],"k":["new","n.exe",[]]})"),
       bootstrap_out(R"({"k":{"name":"new","primaryExe":"n.exe","requiredFiles":[]}})")},
      {"bootstrap", bootstrap("", R"({"k":["bad"],"k":["new","n.exe",[]]})"), ""},
      {"bootstrap", bootstrap("") + " \t\r\n", bootstrap_out()},
      {"bootstrap", bootstrap("") + " x", ""},
      {"bootstrap", "\xEF\xBB\xBF" + bootstrap(""), ""},
      {"bootstrap", "", ""},
      {"bootstrap",
       R"([1,"s","r","g","d",false,)" + policy + R"(,{},[],null,{"syncedAt":"","targets":[]},[]])",
       bootstrap_out()},
      {"bootstrap", R"([1,"s","r","g","d",false,)" + policy + R"(,{},[],null,{"syncedAt":"","targets":[]}])",
       ""},
      {"bootstrap",
       R"([1,"s","r","g","d",false,)" + policy + R"(,{},[],null,{"syncedAt":"","targets":[]},[],0])", ""},
      {"bootstrap", R"([2,"s"])", schema_error},
      {"bootstrap", std::string(129, '[') + std::string(129, ']'), ""},
      // Project library, entries and notes.
      {"library", R"({"projects":[],"lab":{"updated":"","reference":"","builds":[]}})",
       R"({"projects":[],"lab":{"updated":"","reference":"","builds":[]}})"},
      {"library", R"({"projects":[]})", "error: missing field `lab`"},
      {"library", R"({})", "error: missing field `projects`"},
      {"entry", R"(["i","t","d","r","weird","c","v",[],null,"","",[],[]])", ""},
      {"entry", R"(["i","t","d","r","weird","c","v",[],[],"","",[],[]])",
       R"({"id":"i","title":"t","description":"d","repository":"r","state":"weird","checked":"c","version":"v","buildIds":[],"notes":[],"testedOn":"","setup":"","works":[],"blocks":[]})"},
      {"entry",
       R"({"id":"i","title":"t","description":"d","repository":"r","state":"s","checked":"c","version":"v","buildIds":[],"notes":[],"testedOn":"","setup":"","works":[]})",
       "error: missing field `blocks`"},
      {"entry", R"(["i","t","d","r","s","c","v",[1],[],"","",[],[]])", ""},
      {"note", R"(["k","t","s","d",false])",
       R"({"kind":"k","text":"t","source":"s","date":"d","retained":false})"},
      {"note", R"(["k","t","s","d"])", ""},
      {"note", R"({"kind":"k","text":"t","source":"s","date":"d","retained":"true"})", ""},
      // News highlights.
      {"highlight",
       R"({"slug":"s","title":"t","titleLanguage":null,"category":"c","categoryCode":"any","publishedAt":"","coverURL":"","webURL":"w","x":1})",
       R"({"slug":"s","title":"t","category":"c","categoryCode":"any","publishedAt":"","coverURL":"","webURL":"w"})"},
      {"highlight",
       R"({"slug":"s","title":"t","titleLanguage":"en","category":"c","categoryCode":"k","publishedAt":"","coverURL":"","webURL":"w"})",
       R"({"slug":"s","title":"t","titleLanguage":"en","category":"c","categoryCode":"k","publishedAt":"","coverURL":"","webURL":"w"})"},
      {"highlight",
       R"({"slug":"s","title":"t","category":"c","categoryCode":"k","publishedAt":"","coverURL":null,"webURL":"w"})",
       ""},
      {"highlight", R"({"title":"t","category":"c","categoryCode":"k","publishedAt":"","coverURL":""})",
       "error: missing field `slug`"},
      {"highlight", R"(["s","t"])", ""},
      // Lab modes.
      {"mode", R"({"rt":"auto","reports":4294967295,"testers":0,"withEvidence":null})",
       R"({"rt":"auto","fps":null,"fpsRange":null,"reports":4294967295,"testers":0,"withEvidence":null})"},
      {"mode", R"({"rt":"on","fps":60,"fpsRange":[30,60],"reports":1,"testers":1,"withEvidence":1})",
       R"({"rt":"on","fps":60.0,"fpsRange":[30.0,60.0],"reports":1,"testers":1,"withEvidence":1})"},
      {"mode", R"({"rt":"on","reports":1,"testers":1})", "error: missing field `withEvidence`"},
      {"mode", R"({"rt":"on","fpsRange":[30],"reports":1,"testers":1,"withEvidence":1})", ""},
      {"mode", R"({"rt":"on","fpsRange":[30,60,90],"reports":1,"testers":1,"withEvidence":1})", ""},
      {"mode", R"({"rt":"on","fpsRange":[30,null],"reports":1,"testers":1,"withEvidence":1})", ""},
      {"mode", R"({"rt":"on","reports":4294967296,"testers":1,"withEvidence":1})", ""},
      {"mode", R"({"rt":"on","reports":2.0,"testers":1,"withEvidence":1})", ""},
      {"mode", R"(["on",null,null,1,1])", ""},
      // Hardware reference targets.
      {"target", R"({"id":"i","label":"l","ramGb":16,"vramGb":8,"cpuScore":1200,"gpuScore":12.5,"x":0})",
       R"({"id":"i","label":"l","ramGb":16,"vramGb":8,"cpuScore":1200.0,"gpuScore":12.5})"},
      {"target", R"({"id":"i","label":"l","ramGb":16.0,"vramGb":8,"cpuScore":1,"gpuScore":1})", ""},
      {"target", R"({"id":"i","label":"l","ramGb":-8,"vramGb":8,"cpuScore":1,"gpuScore":1})", ""},
      {"target", R"({"id":"i","label":"l","ramGb":"16","vramGb":8,"cpuScore":1,"gpuScore":1})", ""},
      {"target", R"({"id":"i","label":"l","ramGb":1,"vramGb":8,"cpuScore":null,"gpuScore":1})", ""},
      {"target", R"({"id":"i","label":"l","ramGb":1,"vramGb":8,"cpuScore":1})",
       "error: missing field `gpuScore`"},
      // Client policy.
      {"policy", policy, policy_out},
      {"policy", R"({"anonymousPlaytests":null,"notice":null,)" + policy.substr(1), policy_out},
      {"policy", R"({"anonymousPlaytests":false,"notice":"n",)" + policy.substr(1),
       R"({"anonymousPlaytests":false,"minLauncherVersion":"1","latestLauncherVersion":"2","updateUrgency":"u","notice":"n","revokedBuildIds":[],"revokedDigests":[]})"},
      {"policy", R"({"anonymousPlaytests":"true",)" + policy.substr(1), ""},
      {"policy",
       R"({"updateUrgency":1,"minLauncherVersion":"1","latestLauncherVersion":"2","revokedBuildIds":[],"revokedDigests":[]})",
       ""},
      {"policy",
       R"({"minLauncherVersion":null,"latestLauncherVersion":"2","updateUrgency":"u","revokedBuildIds":[],"revokedDigests":[]})",
       ""},
      {"policy",
       R"({"minLauncherVersion":"1","latestLauncherVersion":"2","updateUrgency":"u","revokedBuildIds":null,"revokedDigests":[]})",
       ""},
      {"policy",
       R"({"MinLauncherVersion":"1","latestLauncherVersion":"2","updateUrgency":"u","revokedBuildIds":[],"revokedDigests":[]})",
       "error: missing field `minLauncherVersion`"},
      {"policy",
       R"({"updateUrgency":"u","updateUrgency":"u","minLauncherVersion":"1","latestLauncherVersion":"2","revokedBuildIds":[],"revokedDigests":[]})",
       "error: duplicate field `updateUrgency`"},
      {"policy", R"([null,"1","2","u",null,["x","x",""],[]])",
       R"({"minLauncherVersion":"1","latestLauncherVersion":"2","updateUrgency":"u","notice":null,"revokedBuildIds":["x","x",""],"revokedDigests":[]})"},
      {"policy", R"([null,"1","2","u",null,[]])", ""},
      {"policy",
       R"({"minLauncherVersion":"1","latestLauncherVersion":"2","updateUrgency":"u","revokedBuildIds":[null],"revokedDigests":[]})",
       ""},
      // Game bases and required files.
      {"game",
       R"({"name":"n","primaryExe":"e","requiredFiles":[{"path":"p","minBytes":18446744073709551615,"x":1},["q",0]]})",
       R"({"name":"n","primaryExe":"e","requiredFiles":[{"path":"p","minBytes":18446744073709551615},{"path":"q","minBytes":0}]})"},
      {"game", R"({"name":"n","primaryExe":"e","requiredFiles":[{"path":"p","minBytes":-1}]})", ""},
      {"game", R"({"name":"n","primaryExe":"e","requiredFiles":[{"path":"p","minBytes":1.0}]})", ""},
      {"game", R"({"name":"n","primaryExe":"e","requiredFiles":[{"path":"p","minBytes":1e6}]})", ""},
      {"game", R"({"name":"n","primaryExe":"e","requiredFiles":[{"path":"p","minBytes":"8192"}]})", ""},
      {"game",
       R"({"name":"n","primaryExe":"e","requiredFiles":[{"path":"p","minBytes":18446744073709551616}]})", ""},
      {"game", R"({"name":"n","primaryExe":"e","requiredFiles":null})", ""},
      {"game", R"({"name":"n","primaryExe":"e","requiredFiles":[{"path":"p"}]})",
       "error: missing field `minBytes`"},
      // Packages document.
      {"packages", packages(""), packages_out},
      {"packages", packages(R"(,"olderReleases":[])"), packages_out},
      {"packages", packages(R"(,"olderReleases":null)"), ""},
      {"packages", packages(R"(,"unavailableReason":null,"legacyVariantId":null,"fallback":null)"),
       packages_out},
      {"packages", packages(R"(,"fallback":{"latestVersion":"1","verifiedAt":"2"})"), ""},
      {"packages", packages(R"(,"fallback":"1.0")"), ""},
      {"packages", packages(R"(,"legacyVariantId":null,"legacyVariantId":null)"),
       "error: duplicate field `legacyVariantId`"},
      {"packages", R"({"schemaVersion":1,"buildID":"b"})", "error: missing field `buildId`"},
      {"packages", R"({"schemaVersion":1,"buildId":"b"})", "error: missing field `buildName`"},
      {"packages", R"({"schemaVersion":2,"buildId":"b"})", schema_error},
      {"packages", R"({"schemaVersion":"1"})", ""},
      {"packages", packages("").replace(packages("").find("\"available\""), 11, "\"Available\""), ""},
      {"packages", R"([null,null,1,"b","n","available","r",false,"v","","",false,[],""])", packages_out},
      {"packages", R"([null,null,1,"b","n","available","r",false,"v","","",false,[]])", ""},
      {"packages", R"([null,null,1,"b","n","available","r",false,"v","","",false,[],"",null,[],0])", ""},
      // Package files and the URL rule.
      {"file", file(R"(["HTTPS://Host.Example/a"])"), file_out(R"(["HTTPS://Host.Example/a"])")},
      {"file", file(R"([])", R"(,"runtime":null,"variant":null)"), file_out("[]")},
      {"file", file(R"(["http://h/a"])"), url_error},
      {"file", file(R"(["https:/"])"), url_error},
      {"file", file(R"(["https://"])"), url_error},
      {"file", file(R"(["https://user@h/a"])"), url_error},
      {"file", file(R"(["https://:pw@h/a"])"), url_error},
      {"file", file(R"(["https://ok/a","https://1.2.3.999/a"])"), url_error},
      {"file", file(R"(["https://h:65536/"])"), url_error},
      {"file", file(R"(["https://@h/a","https://:@h/a","https:///h/a","https://h\\a"])"),
       file_out(R"(["https://@h/a","https://:@h/a","https:///h/a","https://h\\a"])")},
      // Parses under the URL Standard, but lacks the literal "https://" prefix.
      {"file", file(R"(["https:\\\\h\\a"])"), url_error},
      {"file", file("null"), ""},
      {"file", file("[1]"), ""},
      {"file", R"({"assetID":"a"})", "error: missing field `assetId`"},
      {"file", file("[]").replace(file("[]").find("\"id\":1"), 6, "\"id\":9223372036854775808"), ""},
      {"file", file("[]").replace(file("[]").find("\"bytes\":1"), 9, "\"bytes\":1.5"), ""},
      {"file", file("[]").replace(file("[]").find("\"bytes\":1"), 9, "\"bytes\":-1"),
       file_out("[]").replace(file_out("[]").find("\"bytes\":1"), 9, "\"bytes\":-1")},
      // Variants and GPUs.
      {"variant", R"({"id":"v"})", R"({"id":"v"})"},
      {"variant", R"({"id":"v","target":null,"gpus":[]})", R"({"id":"v"})"},
      {"variant", R"({"target":"windows-x64"})", "error: missing field `id`"},
      {"variant", R"({"id":"v","gpus":null})", ""},
      {"variant", R"({"id":"v","label":"x"})", R"({"id":"v"})"},
      {"variant", "[]", ""},
      {"gpu", R"({"vendorId":4318})", R"({"vendorId":4318})"},
      {"gpu", R"({"vendorId":4318,"deviceIds":[]})", R"({"vendorId":4318})"},
      {"gpu", R"({"vendorId":65535})", R"({"vendorId":65535})"},
      {"gpu", R"({"vendorId":65536})", ""},
      {"gpu", R"({"vendorId":-1})", ""},
      {"gpu", R"({"vendorId":4318.0})", ""},
      {"gpu", R"({"vendorId":"4318"})", ""},
      {"gpu", R"({"vendorId":4318,"deviceIds":[9860,9860]})", R"({"vendorId":4318,"deviceIds":[9860,9860]})"},
      {"gpu", R"({"deviceIds":[1]})", "error: missing field `vendorId`"},
      {"gpu", "[4318,[9860]]", R"({"vendorId":4318,"deviceIds":[9860]})"},
      {"gpu", "[]", ""},
      // Runtime recipes and game-directory modes.
      {"recipe", R"({"format":"zip"})", R"({"format":"zip","arguments":[]})"},
      {"recipe", R"({"format":"ZIP"})", ""},
      {"recipe", R"({"format":" zip"})", ""},
      {"recipe", "{}", "error: missing field `format`"},
      {"recipe", R"({"saveProfile":null})", "error: missing field `format`"},
      {"recipe", R"({"saveProfile":null,"format":"exe"})", R"({"format":"exe","arguments":[]})"},
      {"recipe", R"({"format":"exe","arguments":null})", ""},
      {"recipe", R"({"format":"exe","launchOptions":[1]})", ""},
      {"recipe", R"({"format":"exe","format":"exe"})", "error: duplicate field `format`"},
      {"recipe", R"({"format":"exe","extra":{"a":[1,2]}})", R"({"format":"exe","arguments":[]})"},
      {"recipe", R"({"format":{"zip":null}})", R"({"format":"zip","arguments":[]})"},
      {"recipe", R"([null,null,[],"zip"])", R"({"format":"zip","arguments":[]})"},
      {"recipe", R"([null,null,[]])", ""},
      {"dirmode", R"({"kind":"none"})", R"({"kind":"none"})"},
      {"dirmode", R"({"kind":"environment","relativePath":null})", ""},
      {"dirmode", R"({"relativePath":"a.txt"})", "error: missing field `kind`"},
      {"dirmode", R"({"kind":"anything"})", R"({"kind":"anything"})"},
      {"dirmode", R"(["config_file","a.txt"])", R"({"kind":"config_file","relativePath":"a.txt"})"},
      {"dirmode", R"(["config_file",null])", ""},
      // Sync records, hardware status and environment.
      {"sync", "{}", R"({"checking":false,"hardwareReview":false,"packageReview":false})"},
      {"sync", "[]", R"({"checking":false,"hardwareReview":false,"packageReview":false})"},
      {"sync", R"({"checking":null})", ""},
      {"sync", R"({"fallback":null})", R"({"checking":false,"hardwareReview":false,"packageReview":false})"},
      {"status", R"({"origin":"fixed","state":"verified"})", R"({"origin":"fixed","state":"verified"})"},
      {"status", R"({"state":"verified"})", "error: missing field `origin`"},
      {"status", R"({"origin":"x","state":"y","reasons":[]})", R"({"origin":"x","state":"y"})"},
      {"status", R"({"origin":"fixed","state":"verified","environment":null})",
       R"({"origin":"fixed","state":"verified"})"},
      {"status", R"(["x","fixed","verified"])", ""},
      {"status", R"([null,"fixed","verified"])", R"({"origin":"fixed","state":"verified"})"},
      {"env", R"({"platform":"windows"})", R"({"platform":"windows"})"},
      {"env", R"({"platform":"windows","radeonRDNA":[3,256]})", ""},
      {"env", R"({"platform":"windows","extraDiskGb":-1})", ""},
      {"env", R"({"platform":"windows","extraDiskGb":null})", R"({"platform":"windows"})"},
      {"env", R"({"platform":"windows","flatpak":false})", R"({"platform":"windows","flatpak":false})"},
      // Standing and report.
      {"standing", R"({"score":87,"rt":"on"})", R"({"score":87.0,"fps":null,"reports":null,"rt":"on"})"},
      {"standing", R"({"score":87.5,"fps":61.25,"reports":12,"rt":"on"})",
       R"({"score":87.5,"fps":61.25,"reports":12,"rt":"on"})"},
      {"standing", R"({"fps":60,"rt":"on"})", "error: missing field `score`"},
      {"standing", R"({"score":null,"rt":"on"})", ""},
      {"standing", R"({"score":1,"rt":null})", ""},
      {"standing", R"({"score":1,"reports":-1,"rt":"on"})", ""},
      {"standing", R"({"score":1,"reports":4294967296,"rt":"on"})", ""},
      {"standing", R"({"score":1,"reports":2.0,"rt":"on"})", ""},
      {"standing", R"([1,null,null,"on"])", R"({"score":1.0,"fps":null,"reports":null,"rt":"on"})"},
      {"standing", R"([1,null,"on"])", ""},
      {"report", R"({"build":"b","testedOn":"","setup":"","works":[],"blocks":[]})",
       R"({"build":"b","testedOn":"","setup":"","works":[],"blocks":[]})"},
      {"report", R"({"build":"b","testedOn":"","setup":"","works":[],"blocks":null})", ""},
      // Launcher builds.
      {"build", build(""), build_out},
      {"build", build(R"(,"upstreamManaged":false,"hardwareStatus":null,"sync":null,"buildID":"x")"),
       build_out},
      {"build", build(R"(,"upstreamManaged":true)"),
       build_out.substr(0, build_out.find(",\"requirements\"")) + R"(,"upstreamManaged":true)" +
           build_out.substr(build_out.find(",\"requirements\""))},
      {"build", build(R"(,"upstreamManaged":null)"), ""},
      {"build", build(R"(,"sync":null,"sync":null)"), "error: duplicate field `sync`"},
      {"build", build("").replace(build("").find("\"archive\""), 9, "\"Archive\""), ""},
      {"build", build("").replace(build("").find("\"archive\""), 9, "{\"archive\":null}"), build_out},
      {"build", build("").replace(build("").find("\"archive\""), 9, "\"\""), ""},
      {"build", build("").replace(build("").find("\"rank\":0"), 8, "\"rank\":4294967296"), ""},
      {"build", build("").replace(build("").find("\"rank\":0"), 8, "\"rank\":1.0"), ""},
      {"build", build("").replace(build("").find("\"rank\":0"), 8, "\"rank\":\"3\""), ""},
      {"build", build("").replace(build("").find("\"available\""), 11, "\"gone\""), ""},
      {"build", R"({"buildId":"b","projectId":"p","kind":"archive"})", "error: missing field `name`"},
      {"build", R"(["x"])", ""},
      // Requirements.
      {"req", req10, req10},
      {"req",
       req10.substr(0, req10.size() - 1) +
           R"(,"dx12":true,"verifiedVersion":"1.0","dxr":false,"barycentrics":true})",
       R"({"verifiedVersion":"1.0","os":"w","win11":false,"avx2":false,"dx12":true,"dx12MeshShaders":false,"shaderModel":"","barycentrics":true,"nvidiaRtx":false,"minRamGb":0,"recommendedRamGb":0,"ssdRequired":false,"minSystemFreeGb":0})"},
      {"req", req10.substr(0, req10.size() - 1) + R"(,"dx12":null})", ""},
      {"req", req10.substr(0, req10.size() - 1) + R"(,"verifiedVersion":null})", ""},
      {"req", req10.substr(0, req10.size() - 1) + R"(,"minRamGb":1})", "error: duplicate field `minRamGb`"},
      {"req", R"({"win11":false})", "error: missing field `os`"},
      {"req", R"(["","w",false,false,false,false,"",false,false,false,0,0,false])", ""},
  };
  // The checks inside do not stop the test, so one run reports all the rows that fail.
  for (const Row& row : rows) {
    const std::string got = run(row);
    // These rows accept whatever message comes back; a row that cares about the wording spells it
    // out and takes the other branch. The "unknown record" text of run lacks the prefix, so a
    // mistyped record name fails in either branch.
    if (row.expected.empty()) {
      // Prints what the text was read as, since a failure here means that a document was accepted
      // against expectation.
      EXPECT_TRUE(got.starts_with("error: ")) << row.record << " " << row.text << "\n  read as " << got;
    } else {
      // Covers both exact write-backs and exact error messages, as round_trip returns them in the
      // same form.
      EXPECT_EQ(got, row.expected) << row.record << " " << row.text;
    }
  }
}

}  // namespace
}  // namespace quillmere::catalog
