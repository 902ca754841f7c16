#pragma once

namespace zephyrola {

// Caps the threads each software video decoder of the program's media pipelines may start at
// `most`. GStreamer's libav decoders start one decoding thread per processor by default (nine on
// an eight-core machine for a single 320x240 preview), each with its own decoder state; a preview
// plays smoothly on one or two. A decoder given a count of its own (by whoever made it) keeps it
// when that is lower. Initialises GStreamer when it is not yet; false when it cannot be.
// Call before the first video plays; a later call changes the cap for decoders made after it.
bool limitVideoDecoderThreads(int most);

// The cap the program sets: room for a 1080p preview on a loaded machine.
inline constexpr int previewDecoderThreads = 2;

} // namespace zephyrola
