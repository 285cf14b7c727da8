// The one-frame layout on two threads: a thread of its own decodes the frame
// ahead into a small ring of windows while the calling thread writes the
// entries out of them, as an unpacking pipe's two processes would.
#pragma once

#include "launcher/common/attached_reader.h"

// Starts the decoding thread on attached_reader (open_attached_reader and
// read_attached_from_image_file done) and sets up reader to take the windows
// it decodes. False, with nothing started, for a small frame (under 1 MiB
// compressed) or where the ring's memory or the thread cannot be had:
// attached_reader then decodes on the calling thread.
bool start_decoding_ahead(attached_reader_state& reader);

// Stops the decoding thread, wherever in the frame it is, and releases the
// ring; reader is read no more.
void stop_decoding_ahead(attached_reader_state& reader);
