// The program's commands: constructors for the command table and their
// handlers, one source file per command.
//
// Thread-safety: handlers run on the main thread, one per process.
#pragma once

#include "base/error.h"
#include "cli/command.h"

namespace corvane::cmd {

cli::Command NewUploadCommand();
cli::Command NewDownloadCommand();
cli::Command NewUpdateCommand();
cli::Command NewVersionCommand();

/// `upload <file/dir> [name]`: sends the source to the token's place.
Error UploadCommandAction(const cli::HandlerContext& c);
/// `download [name]`: fetches the token's object or tree.
Error DownloadCommandAction(const cli::HandlerContext& c);
/// `update [--channel] [--check] [--debug]`: the verified self-update.
Error UpdateCommandAction(const cli::HandlerContext& c);
/// `version`: the five-line build report on stdout.
Error VersionCommandAction(const cli::HandlerContext& c);

}  // namespace corvane::cmd
