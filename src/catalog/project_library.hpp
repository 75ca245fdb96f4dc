// The bootstrap document's optional project library: one dossier per community project and the test lab's
// frame-rate results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/codecs.hpp"
#include "json/schema.hpp"

namespace quillmere::catalog {

// Nothing here forces exactly one of fps and fps_range to be set, so code that shows a mode has to
// cope with one, both or neither.
struct LabMode {
  std::string rt;
  std::optional<double> fps;
  std::optional<NumberPair> fps_range;
  std::uint32_t reports = 0;
  std::uint32_t testers = 0;
  // Unset means that the document gave null; a count of 0 is a different answer.
  std::optional<std::uint32_t> with_evidence;
};

struct LabBuild {
  std::string id;
  std::string name;
  std::vector<LabMode> modes;
};

struct LabResults {
  std::string updated;
  std::string reference;
  std::vector<LabBuild> builds;
};

struct ProjectNote {
  std::string kind;
  std::string text;
  std::string source;
  std::string date;
  bool retained = false;
};

// The lists in an entry are plain vectors without an optional around them, so an entry with no
// notes or blocks has empty lists.
struct ProjectEntry {
  std::string id;
  std::string title;
  std::string description;
  std::string repository;
  std::string state;
  std::string checked;
  std::string version;
  std::vector<std::string> build_ids;
  std::vector<ProjectNote> notes;
  std::string tested_on;
  std::string setup;
  std::vector<std::string> works;
  std::vector<std::string> blocks;
};

// This is a nested part of a larger document: the header gives the types and their schemas but
// declares no read function of its own.
struct ProjectLibrary {
  std::vector<ProjectEntry> projects;
  LabResults lab;
};

}  // namespace quillmere::catalog

namespace quillmere::json {

template <>
struct Schema<catalog::LabMode> {
  using T = catalog::LabMode;
  // fps and fpsRange may be missing on reading, but withEvidence has to be present, even if its
  // value is null. All three keys are written whether set or not, so a mode written without a
  // count still has the key that reading asks for.
  static constexpr auto value =
      record<T>("LabMode", {6, 6}, Unknown::skip, field<&T::rt>("rt"),
                field<&T::fps>("fps", Read::optional, Write::always),
                field<&T::fps_range>("fpsRange", Read::optional, Write::always),
                field<&T::reports>("reports"), field<&T::testers>("testers"),
                field<&T::with_evidence>("withEvidence", Read::required_nullable, Write::always));
};

template <>
struct Schema<catalog::LabBuild> {
  using T = catalog::LabBuild;
  static constexpr auto value = record<T>("LabBuild", {3, 3}, Unknown::skip, field<&T::id>("id"),
                                          field<&T::name>("name"), field<&T::modes>("modes"));
};

template <>
struct Schema<catalog::LabResults> {
  using T = catalog::LabResults;
  static constexpr auto value = record<T>("LabResults", {3, 3}, Unknown::skip, field<&T::updated>("updated"),
                                          field<&T::reference>("reference"), field<&T::builds>("builds"));
};

template <>
struct Schema<catalog::ProjectNote> {
  using T = catalog::ProjectNote;
  static constexpr auto value =
      record<T>("ProjectNote", {5, 5}, Unknown::skip, field<&T::kind>("kind"), field<&T::text>("text"),
                field<&T::source>("source"), field<&T::date>("date"), field<&T::retained>("retained"));
};

template <>
struct Schema<catalog::ProjectEntry> {
  using T = catalog::ProjectEntry;
  // None of the thirteen fields has an optional or defaulted mode, in contrast to the package
  // schemas, where an empty list may be left out.
  static constexpr auto value =
      record<T>("ProjectEntry", {13, 13}, Unknown::skip, field<&T::id>("id"), field<&T::title>("title"),
                field<&T::description>("description"), field<&T::repository>("repository"),
                field<&T::state>("state"), field<&T::checked>("checked"), field<&T::version>("version"),
                field<&T::build_ids>("buildIds"), field<&T::notes>("notes"), field<&T::tested_on>("testedOn"),
                field<&T::setup>("setup"), field<&T::works>("works"), field<&T::blocks>("blocks"));
};

template <>
struct Schema<catalog::ProjectLibrary> {
  using T = catalog::ProjectLibrary;
  // It comes last because it nests ProjectEntry and LabResults, whose specialisations have to be
  // declared by then.
  static constexpr auto value = record<T>("ProjectLibrary", {2, 2}, Unknown::skip,
                                          field<&T::projects>("projects"), field<&T::lab>("lab"));
};

}  // namespace quillmere::json
