// The engine tool runs on the active workspace's project (project files,
// compiling the editor target, cooking and packaging) and their cancel.
#include <algorithm>
#include <array>

#include "desktop/unreal/command_groups.h"
#include "desktop/unreal/engine_install.h"
#include "desktop/unreal/tool_run.h"
#include "desktop/unreal/unreal_project.h"
#include "desktop/unreal/unreal_section.h"
#include "desktop/unreal/workspace_root.h"

namespace quarvane::desktop {

namespace {

// Turns named commands into runs of the engine's scripts, and cancels such runs. A run command
// gets its paths and run handles from prepare_tool_run, builds an argument list and passes both
// through run_tool to run_ue_process; the first error on the way becomes the reply. The tool's
// exit code is the command's result, so a failing build is still a successful reply that carries a
// nonzero number. Runs and cancel_build meet through two shared objects in the application state:
// the count of runs in progress and the generation that a cancel advances.
constexpr std::array<std::string_view, 3> kPackageConfigs = {"DebugGame", "Development",
                                                             "Shipping"};
// Matched exactly, case included, after the caller's text is trimmed: " Linux\t" is accepted and
// "linux" is refused.
constexpr std::array<std::string_view, 7> kPackagePlatforms = {
    "Win64", "Mac", "Linux", "LinuxArm64", "Android", "IOS", "TVOS"};

struct ToolTarget {
  std::filesystem::path workspace;
  std::filesystem::path uproject;
  EngineToolPaths tools;
  BuildRunHandles handles;
};

// Looks for the workspace, then the project file, then the engine path; when several are missing,
// the earliest of these is the one reported.
asio::awaitable<CommandResult<ToolTarget>> prepare_tool_run(const CommandContext& ctx) {
  BuildRunHandles handles;
  {
    // The guard ends with this block, so the state is not held across the awaits below, the first
    // of which is given ctx.state again.
    auto state = co_await ctx.state->read();
    handles = {state->build_cell, state->build_cancel};
  }
  CommandResult<std::filesystem::path> workspace = co_await open_workspace_root(ctx.state);
  if (!workspace)
    co_return std::unexpected(std::move(workspace.error()));
  // The lambda borrows workspace and handles by reference. That holds because this coroutine
  // awaits the result, which keeps its frame and both locals alive until the lambda has finished.
  co_return co_await ctx.run_blocking([&]() -> CommandResult<ToolTarget> {
    std::optional<std::filesystem::path> uproject = find_uproject(*workspace);
    if (!uproject)
      return std::unexpected(CommandError::file_error("No .uproject file found"));
    // Not checked further: a wrong root shows as "Script not found".
    std::string root = read_engine_path(*workspace);
    if (root.empty())
      return std::unexpected(CommandError::config_error("Unreal Engine path not configured"));
    return ToolTarget{*workspace, std::move(*uproject), engine_tool_paths(root), handles};
  });
}

// Takes target, batch_file and args by value so that they live in this frame until the process
// ends. ctx and services are references, so a caller must await the result while it still owns
// both, as the callers here do.
asio::awaitable<CommandResult<std::int32_t>> run_tool(const CommandContext& ctx,
                                                      const UnrealServices& services,
                                                      ToolTarget target,
                                                      std::filesystem::path batch_file,
                                                      std::vector<std::string> args) {
  ToolRunOptions options{.drain_limit = services.drain_limit};
  co_return co_await run_ue_process(ctx.events, std::move(batch_file), std::move(args),
                                    target.workspace, target.handles, options);
}

// The parameters are values because the registered lambda returns this awaitable and ends;
// references into the lambda's own arguments would dangle once the coroutine resumed.
asio::awaitable<CommandResult<std::int32_t>> generate_project_files(CommandContext ctx,
                                                                    UnrealServices services) {
  CommandResult<ToolTarget> target = co_await prepare_tool_run(ctx);
  if (!target)
    co_return std::unexpected(std::move(target.error()));
  std::string project = path_text(target->uproject);
  // Copied out before the call below: the order in which arguments are evaluated is not fixed, so
  // reading target->tools there could find a target already moved from.
  std::filesystem::path batch = target->tools.build_bat;
  std::vector<std::string> args;
  // An initializer list needs one element type, hence the std::string wrappers. Its elements are
  // const, so each is copied into the loop variable and that copy is moved.
  for (std::string a : {std::string("-projectfiles"), "-project=" + project, std::string("-game"),
                        std::string("-rocket"), std::string("-progress")})
    args.push_back(std::move(a));
  co_return co_await run_tool(ctx, services, std::move(*target), std::move(batch), std::move(args));
}

asio::awaitable<CommandResult<std::int32_t>> compile_project(CommandContext ctx,
                                                             UnrealServices services) {
  CommandResult<ToolTarget> target = co_await prepare_tool_run(ctx);
  if (!target)
    co_return std::unexpected(std::move(target.error()));
  std::string project = path_text(target->uproject);
  // Game.uproject gives the target name GameEditor, which has to be the first argument, followed
  // by platform and configuration.
  std::string editor_target = uproject_stem(target->uproject) + "Editor";
  std::string platform = target->tools.platform;
  std::filesystem::path batch = target->tools.build_bat;
  std::vector<std::string> args;
  for (std::string a :
       {editor_target, platform, std::string("Development"), project, std::string("-WaitMutex")})
    args.push_back(std::move(a));
  co_return co_await run_tool(ctx, services, std::move(*target), std::move(batch), std::move(args));
}

// Returns a view into the caller's text, valid for as long as that text is. For " Linux\t" first
// is 1 and last is 5, so five characters remain; blank text gives an empty view.
std::string_view trim_white(std::string_view text) {
  constexpr std::string_view kWhite = " \t\n\r\f\v";
  std::size_t first = text.find_first_not_of(kWhite);
  if (first == std::string_view::npos)
    return {};
  std::size_t last = text.find_last_not_of(kWhite);
  return text.substr(first, last - first + 1);
}

asio::awaitable<CommandResult<std::int32_t>> package_game(CommandContext ctx,
                                                          UnrealServices services,
                                                          std::string config,
                                                          std::optional<std::string> platform,
                                                          bool pak, bool compressed, bool clean) {
  // Checked ahead of prepare_tool_run, so a bad configuration is reported even when no workspace
  // is open. The match is case-sensitive: "development" is refused.
  if (std::ranges::find(kPackageConfigs, config) == kPackageConfigs.end()) {
    co_return std::unexpected(
        CommandError::config_error("Invalid package configuration: '" + config +
                                   "'. Must be DebugGame, Development, or Shipping."));
  }
  CommandResult<ToolTarget> target = co_await prepare_tool_run(ctx);
  if (!target)
    co_return std::unexpected(std::move(target.error()));
  std::string chosen = target->tools.platform;
  // A platform that is absent or blank falls back to the one from the engine tools, which is why
  // this check has to follow prepare_tool_run.
  if (platform && !trim_white(*platform).empty()) {
    chosen = std::string(trim_white(*platform));
    if (std::ranges::find(kPackagePlatforms, chosen) == kPackagePlatforms.end())
      co_return std::unexpected(
          CommandError::config_error("Unsupported platform: '" + chosen + "'"));
  }
  std::string project = path_text(target->uproject);
  // Each configuration gets a folder of its own, such as Packages/Shipping. The check at the top
  // has already limited config to three plain names, so it adds exactly one path component.
  std::string archive = path_text(target->workspace / "Packages" / config);
  std::vector<std::string> args;
  for (std::string a : {std::string("BuildCookRun"), "-project=" + project, std::string("-noP4"),
                        "-clientconfig=" + config, std::string("-cook"), std::string("-stage"),
                        std::string("-archive"), std::string("-package"), std::string("-build"),
                        "-archivedirectory=" + archive, "-platform=" + chosen})
    args.push_back(std::move(a));
  if (pak)
    args.push_back("-pak");
  if (compressed)
    args.push_back("-compressed");
  if (clean)
    args.push_back("-clean");
  std::filesystem::path batch = target->tools.run_uat;
  co_return co_await run_tool(ctx, services, std::move(*target), std::move(batch), std::move(args));
}

// Answers how many runs were in progress; it does not wait for them.
asio::awaitable<CommandResult<std::uint64_t>> cancel_build(CommandContext ctx) {
  auto state = co_await ctx.state->read();
  // run_ue_process notes the cancel generation before it adds itself to the count, so a run
  // counted here sees the advance as a change. With a count of zero the generation stays as it is.
  std::uint64_t running = state->build_cell->load();
  if (running != 0)
    state->build_cancel->advance();
  co_return running;
}

}  // namespace

void register_tool_commands(CommandTable& table, const UnrealServices& services) {
  table.add("generate_project_files", [services](CommandContext ctx) {
    return generate_project_files(std::move(ctx), services);
  });
  table.add("compile_project",
            [services](CommandContext ctx) { return compile_project(std::move(ctx), services); });
  // The names after the lambda are matched to its parameters by position, so both lists must keep
  // the same order. platform is optional and may be left out of the request.
  table.add(
      "package_game",
      [services](CommandContext ctx, std::string config, std::optional<std::string> platform,
                 bool pak, bool compressed, bool clean) {
        return package_game(std::move(ctx), services, std::move(config), std::move(platform), pak,
                            compressed, clean);
      },
      arg<std::string>("config"), arg<std::optional<std::string>>("platform"), arg<bool>("pak"),
      arg<bool>("compressed"), arg<bool>("clean"));
  table.add("cancel_build", cancel_build);
}

}  // namespace quarvane::desktop
