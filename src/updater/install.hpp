// The in-place install: the verified archive is unpacked into a fresh folder inside the
// program's folder, each file renamed over the installed one, and the program restarted.
#pragma once

#include <filesystem>
#include <functional>

#include "updater/state.hpp"
#include "util/app_error.hpp"

namespace vantrel::updater {

// The program file an archive must hold, and the one started after the install.
inline constexpr const char* kProgramName = "vantrel";

// The folder of /proc/self/exe, unless the configuration names one.
Result<std::filesystem::path> program_folder(const UpdaterConfig& config);
// A packaged install (its program folder not writable by this user) is updated by whatever
// installed it: UPDATE_NOT_IN_PLACE (409) says so, before anything is fetched.
Status check_program_folder_writable(const UpdaterConfig& config);

// Unpacks the archive read from `fd` (a .tar.gz or .tar.xz: relative regular files and
// folders only, no "..", no links or devices, modes cut to 0755) and renames its files over
// those of `program_dir`. On any failure the installed files are as they were and no
// temporary folder is left. UPDATE_INSTALL_FAILED (500) with the reason. Once the program
// quits (finish_replacement_for_exit) none starts, and one still unpacking stops there.
// `on_installed` runs when the files are in place, unless the program is quitting.
Status install_release(int fd, const std::filesystem::path& program_dir,
                       const std::function<void()>& on_installed = {});

// At quit: no replacement of the program's files starts from now on, one that is unpacking
// gives up (nothing replaced), and one that is renaming finishes (or rolls back on a
// failure) before this returns, its temporary folder removed. A quit during an install
// does not start the new program.
void finish_replacement_for_exit();
// Lets installs run again after finish_replacement_for_exit: for tests that run the exit
// clean-up inside a test process that goes on.
void allow_replacement_after_exit();

// update_install: refuses a second call while one runs; takes the verified archive of the
// pending release (downloading it when needed, without recording it), verifies it again on
// the open file, installs it and asks for the restart. The caller exits the application
// once the command has answered.
Status install_update(UpdaterState& state, const AppPort& app);

}  // namespace vantrel::updater
