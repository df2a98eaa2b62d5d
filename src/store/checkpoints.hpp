// Turn checkpoints: before a turn's tools change a file, a copy of the file as it was is kept
// under <data folder>/checkpoints/<session folder>/<checkpoint id>, with a manifest written
// when the turn ends, so that a later rewind can put the files back. One include for the
// callers; each part has its own header.
#pragma once

#include "store/checkpoint_file_state.hpp"
#include "store/checkpoint_folders.hpp"
#include "store/checkpoint_manifest.hpp"
#include "store/checkpoint_record.hpp"
#include "store/checkpoint_restore.hpp"
