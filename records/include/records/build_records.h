// Records of published game builds, precompiled editor binaries and the
// engine plugin's release manifest. BuildInfo, ProjectWithBuildsInfo and
// PublishBuildResult reach the web interface; the others are consumed by the
// install, publish and download code.
//
// Records are plain values, safe to copy between threads.
#ifndef QUARVANE_RECORDS_BUILD_RECORDS_H_
#define QUARVANE_RECORDS_BUILD_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/value.h"

namespace quarvane::records {

// One published build of a game.
struct BuildInfo {
  std::int64_t id = 0;
  std::string version;
  std::string config;
  std::string platform;
  std::int64_t total_size = 0;
  std::int32_t file_count = 0;
  std::optional<std::string> executable_path;
  std::optional<std::string> release_notes;
  std::string published_by;
  bool is_active = false;
  std::string created_at;

  bool operator==(const BuildInfo&) const = default;
};

// One repository that has published builds, with its latest build.
struct ProjectWithBuildsInfo {
  std::int64_t repo_id = 0;
  std::string repo_name;
  std::string latest_version;
  std::string latest_platform;
  std::string latest_config;
  std::int64_t total_size = 0;
  std::optional<std::string> release_notes;
  std::string published_at;

  bool operator==(const ProjectWithBuildsInfo&) const = default;
};

// Reply to the end of a build's publishing.
struct PublishBuildResult {
  std::int64_t build_id = 0;
  std::string version;
  std::string platform;
  std::int32_t file_count = 0;
  std::int64_t total_size = 0;

  bool operator==(const PublishBuildResult&) const = default;
};

// One file of a published set (build manifest or editor binaries).
struct ManifestFile {
  std::string path;
  std::string hash;
  std::int64_t size = 0;

  bool operator==(const ManifestFile&) const = default;
};

// The latest editor binaries of a repository and platform. `engine_version`
// defaults to "" and `created_at` (any JSON value) to null; both sit before
// required fields, so the array form still needs all nine elements.
struct EditorBinariesInfo {
  std::int64_t id = 0;
  std::string commit_hash;
  std::string platform;
  std::string engine_version;
  std::vector<ManifestFile> files;
  std::int64_t total_size = 0;
  std::int32_t file_count = 0;
  json::JsonValue created_at;
  bool fresh = false;

  bool operator==(const EditorBinariesInfo&) const = default;
};

// Reply to the end of an editor binaries publish.
struct PublishBinariesResult {
  std::int64_t id = 0;

  bool operator==(const PublishBinariesResult&) const = default;
};

// The latest commit that changed code files, if any.
struct HeadCodeCommit {
  std::optional<std::string> commit_hash;

  bool operator==(const HeadCodeCommit&) const = default;
};

// One downloadable build of the engine plugin. `size` defaults to 0.
struct PluginBuild {
  std::string ue_version;
  std::string platform;
  std::string zip;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;

  bool operator==(const PluginBuild&) const = default;
};

// The plugin release manifest (a bare document, no envelope). `notes`
// defaults to "" and `builds` to an empty list.
struct PluginManifest {
  std::string plugin_version;
  std::string notes;
  std::vector<PluginBuild> builds;

  bool operator==(const PluginManifest&) const = default;
};

// JSON forms: fields in declaration order (see json/record.h).
QUARVANE_JSON_RECORD(BuildInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(version),
                     QUARVANE_JSON_FIELD(config), QUARVANE_JSON_FIELD(platform),
                     QUARVANE_JSON_FIELD(total_size), QUARVANE_JSON_FIELD(file_count),
                     QUARVANE_JSON_FIELD(executable_path), QUARVANE_JSON_FIELD(release_notes),
                     QUARVANE_JSON_FIELD(published_by), QUARVANE_JSON_FIELD(is_active),
                     QUARVANE_JSON_FIELD(created_at));

QUARVANE_JSON_RECORD(ProjectWithBuildsInfo, QUARVANE_JSON_FIELD(repo_id),
                     QUARVANE_JSON_FIELD(repo_name), QUARVANE_JSON_FIELD(latest_version),
                     QUARVANE_JSON_FIELD(latest_platform), QUARVANE_JSON_FIELD(latest_config),
                     QUARVANE_JSON_FIELD(total_size), QUARVANE_JSON_FIELD(release_notes),
                     QUARVANE_JSON_FIELD(published_at));

QUARVANE_JSON_RECORD(PublishBuildResult, QUARVANE_JSON_FIELD(build_id),
                     QUARVANE_JSON_FIELD(version), QUARVANE_JSON_FIELD(platform),
                     QUARVANE_JSON_FIELD(file_count), QUARVANE_JSON_FIELD(total_size));

QUARVANE_JSON_RECORD(ManifestFile, QUARVANE_JSON_FIELD(path), QUARVANE_JSON_FIELD(hash),
                     QUARVANE_JSON_FIELD(size));

QUARVANE_JSON_RECORD(EditorBinariesInfo, QUARVANE_JSON_FIELD(id), QUARVANE_JSON_FIELD(commit_hash),
                     QUARVANE_JSON_FIELD(platform), QUARVANE_JSON_DEFAULTED(engine_version),
                     QUARVANE_JSON_FIELD(files), QUARVANE_JSON_FIELD(total_size),
                     QUARVANE_JSON_FIELD(file_count), QUARVANE_JSON_DEFAULTED(created_at),
                     QUARVANE_JSON_FIELD(fresh));

QUARVANE_JSON_RECORD(PublishBinariesResult, QUARVANE_JSON_FIELD(id));

QUARVANE_JSON_RECORD(HeadCodeCommit, QUARVANE_JSON_FIELD(commit_hash));

QUARVANE_JSON_RECORD(PluginBuild, QUARVANE_JSON_FIELD(ue_version), QUARVANE_JSON_FIELD(platform),
                     QUARVANE_JSON_FIELD(zip), QUARVANE_JSON_FIELD(url),
                     QUARVANE_JSON_FIELD(sha256), QUARVANE_JSON_DEFAULTED(size));

QUARVANE_JSON_RECORD(PluginManifest, QUARVANE_JSON_FIELD(plugin_version),
                     QUARVANE_JSON_DEFAULTED(notes), QUARVANE_JSON_DEFAULTED(builds));

}  // namespace quarvane::records

#endif  // QUARVANE_RECORDS_BUILD_RECORDS_H_
