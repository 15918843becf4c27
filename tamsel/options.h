// Options: the orchestrator's configuration document in memory, and its reader.
//
// The document is one YAML mapping whose keys are the field names below in lower case, matched
// exactly (case-sensitive); other keys, a "logger" key included, are ignored without a message.
// Program settings are kept as RawSettings (see raw_settings.h), so each program's configuration
// file is written back in document order. They are values: a copy taken out of the Options is
// independent of it, and the set-up steps that change the document take its entries by reference.
//
// Reading rules beyond that:
//   - The document is read by the project's one YAML reader (config/yaml_reader.h): scalars are
//     typed by the YAML 1.2 core schema ("yes"/"on" are strings, "!!float 5" is 5.0, an unknown
//     tag is refused), and aliases expand within bounds.
//   - A string field (dsn, targetdir, a vars value, ...) takes any scalar's text as written:
//     `dsn: 5` gives "5", `PORT: 0x10` gives "0x10". Null gives the empty string.
//   - A null where a mapping or list is expected gives an empty one; a null list element gives
//     an empty mapping.
//   - For a key given twice at the top level or in vars, binarypaths, pipelines or graphs, the
//     later one wins; inside program settings both entries are kept, in order.
//   - A value of the wrong kind (a list for dsn, a string for clients, a quoted "true" for
//     nodblock) fails the read with "<file>:<line>:<column>: <field>: expected ..., found ...".
//
// Ownership: an Options owns its fields; Logger is shared with the command that sets it.
// Thread-safety: none; the document is read and changed by the set-up thread only.

#ifndef VESK_TAMSEL_OPTIONS_H_
#define VESK_TAMSEL_OPTIONS_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tamsel/raw_settings.h"
#include "vesk/logger/logger.h"

namespace tamsel {

// One file to copy into the work directory.
struct FileCopyOption {
  std::string Source;  // key "source": relative to the configuration file's directory
  std::string Target;  // key "target": relative to the work directory; empty: the source's name

  friend bool operator==(const FileCopyOption&, const FileCopyOption&) = default;
};

// One entry of `files`: {copy: {source: ..., target: ...}}.
struct FileOption {
  std::optional<FileCopyOption> Copy;  // key "copy"; empty when missing or null

  friend bool operator==(const FileOption&, const FileOption&) = default;
};

struct Options {
  RawSettings Veskd;                             // veskd: the daemon's settings
  std::vector<RawSettings> Clients;              // clients: one per client program, in order
  std::vector<RawSettings> HTTP;                 // http: one per HTTP gateway, in order
  std::map<std::string, RawSettings> Graphs;     // graphs: older name of pipelines
  std::map<std::string, RawSettings> Pipelines;  // pipelines: key "name-version#status"
  std::string Dsn;                               // dsn: the daemon's database
  StringMap Vars;                                // vars: substitution variables
  bool NoDBLock = false;                         // nodblock: leave out the database lock
  std::string TargetDir;                         // targetdir: the work directory to use
  std::string ConfigFilePath;                    // configfilepath: always the path read
  std::vector<FileOption> Files;                 // files: files to copy, in order
  StringMap BinaryPaths;                         // binarypaths: program name to executable
  std::shared_ptr<vesk::Logger> Logger;          // not in the document: set by the command

  // The entries of Files to copy, in order: those with a copy and a non-empty source.
  std::vector<FileCopyOption> FilesToCopy() const;
};

// Reads the configuration file at `path`. An empty file (or one holding only comments) gives
// empty Options. On success ConfigFilePath is `path` exactly as given, whatever the document
// says. Fails with the system's error for a file that cannot be read ("open <path>: ..."), and
// with "<path>:<line>:<column>: <what>" for a document that does not parse or does not fit.
base::Result<Options> OptionsFromFile(const std::string& path);

// Reads a document held in memory; `source` names it in fault texts. ConfigFilePath is what the
// document says (OptionsFromFile replaces it). For tests and fixtures.
base::Result<Options> OptionsFromYAML(std::string_view text, std::string_view source);

}  // namespace tamsel

#endif  // VESK_TAMSEL_OPTIONS_H_
