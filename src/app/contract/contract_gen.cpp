// Writes the page's typed command contract from the core's command catalogue: every command's name with its
// argument keys and types, the error codes of the core's modules, and the launcher's version. The front end's
// bridge calls commands through these types, so a misspelt command, argument or code fails the type check.
//
// Usage: quillmere-contract-gen <output .ts file>. The file is rewritten only when its text changes, so the
// front end's build is not disturbed by an unchanged contract.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/contract/error_codes.hpp"
#include "bridge/catalogue.hpp"
#include "catalog/bootstrap.hpp"
#include "config/config.hpp"
#include "managed/error/managed_error.hpp"
#include "managed/transfer/transfer_control.hpp"
#include "playtests/summary.hpp"
#include "services/telemetry/launcher_telemetry.hpp"

namespace {

using namespace quillmere;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class T>
struct is_map<std::map<std::string, T>> : std::true_type {};

// A type whose definition this program sees; the catalogue only declares the owners' types.
template <class T>
concept Complete = requires {
  sizeof(T);
};

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

template <class T>
std::string ts_type();

std::string braced(const std::vector<std::string>& members) {
  std::string out = "{ ";
  for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "; " : "") + members[i];
  return out + " }";
}

template <class Spec>
std::string field_line(const Spec& spec) {
  using M = typename Spec::member_type;
  const bool may_be_absent = spec.read != json::Read::required && spec.read != json::Read::required_nullable;
  std::string type = ts_type<M>();
  if (spec.read != json::Read::required && !is_optional<M>::value) type += " | null";
  return std::string(spec.key) + (may_be_absent ? "?: " : ": ") + type;
}

template <class T>
std::string ts_type() {
  if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bridge::ProgressChannel>) {
    return "ChannelRef";
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return "JsonValue";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (is_optional<T>::value) {
    return ts_type<typename T::value_type>() + " | null";
  } else if constexpr (is_vector<T>::value) {
    std::string inner = ts_type<typename T::value_type>();
    return (inner.find(' ') == std::string::npos ? inner : "(" + inner + ")") + "[]";
  } else if constexpr (is_map<T>::value) {
    return "Record<string, " + ts_type<typename T::mapped_type>() + ">";
  } else if constexpr (std::is_enum_v<T>) {
    if constexpr (json::Enumerated<T>) {
      std::string out;
      for (const auto& [text, value] : json::Variants<T>::value)
        out += (out.empty() ? "" : " | ") + quoted(text);
      return out;
    } else {
      return "string";
    }
  } else if constexpr (Complete<T>) {
    if constexpr (json::Described<T>) {
      std::vector<std::string> fields;
      std::apply([&](const auto&... spec) { (fields.push_back(field_line(spec)), ...); },
                 json::Schema<T>::value.fields);
      return braced(fields);
    } else {
      return "JsonValue";
    }
  } else {
    // A record whose owner is not built yet: the core checks it, the page sends an object.
    return "JsonObject";
  }
}

template <class A>
void argument_line(const A& arg, std::vector<std::string>& lines) {
  if constexpr (std::is_same_v<A, bridge::AppArg> || std::is_same_v<A, bridge::WindowArg>) {
    return;  // supplied by the bridge
  } else if constexpr (requires { typename A::type; } &&
                       std::is_same_v<A, bridge::StateArg<typename A::type>>) {
    return;
  } else {
    using T = typename A::type;
    const bool optional = is_optional<T>::value;
    lines.push_back(std::string(arg.key) + (optional ? "?: " : ": ") + ts_type<T>());
  }
}

template <class Cmd>
std::string command_entry() {
  std::vector<std::string> lines;
  std::apply([&](const auto&... arg) { (argument_line(arg, lines), ...); }, Cmd::args());
  std::string out = "  " + std::string(Cmd::name) + ": ";
  if (lines.empty()) return out + "Record<string, never>;\n";
  return out + braced(lines) + ";\n";
}

template <class... C>
std::string all_commands(std::tuple<C...>*) {
  return (command_entry<C>() + ...);
}

std::string union_of(const std::vector<std::string_view>& codes) {
  std::string out;
  for (auto code : codes) out += "\n  | " + quoted(code);
  return out;
}

std::string contract() {
  std::ostringstream out;
  out << "// Written by the build from the core's command catalogue (src/app/contract); do not edit.\n\n";
  out << "export const launcherVersion = " << quoted(config::version) << ";\n\n";
  out << "export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: "
         "JsonValue };\n";
  out << "export type JsonObject = { [key: string]: JsonValue };\n";
  out << "/** What a progress channel argument serialises to. */\n";
  out << "export interface ChannelRef {\n  toJSON(): string;\n}\n\n";
  out << "/** Every command the core answers, with the arguments the page sends (supplied ones are left "
         "out). */\n";
  out << "export interface CommandArgs {\n";
  out << all_commands(static_cast<bridge::CommandList*>(nullptr));
  out << "}\n\nexport type CommandName = keyof CommandArgs;\n\n";
  std::vector<std::string_view> managed;
  for (std::size_t i = 0; i < managed::managed_error_count; ++i)
    managed.push_back(managed::error_code_text(static_cast<managed::ManagedError>(i)));
  out << "/** The codes a managed-builds command fails with. */\nexport type ManagedErrorCode ="
      << union_of(managed) << ";\n\n";
  out << "export const managedErrorCodes: readonly ManagedErrorCode[] = [";
  for (std::size_t i = 0; i < managed.size(); ++i) out << (i ? ", " : "") << quoted(managed[i]);
  out << "];\n\n";
  for (const auto& group : quillmere::tools::error_code_groups()) {
    out << "/** " << group.doc << " */\nexport type " << group.type_name << " =" << union_of(group.codes)
        << ";\n\n";
  }
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillmere-contract-gen <output.ts>\n");
    return 2;
  }
  const std::string text = contract();
  const std::filesystem::path target = argv[1];
  {
    std::ifstream in(target, std::ios::binary);
    std::stringstream old;
    old << in.rdbuf();
    if (in && old.str() == text) return 0;
  }
  std::filesystem::create_directories(target.parent_path());
  const std::filesystem::path temporary = target.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      std::fprintf(stderr, "quillmere-contract-gen: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  std::filesystem::rename(temporary, target);
  return 0;
}
