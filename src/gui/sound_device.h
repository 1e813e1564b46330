#pragma once

// Opening the sound device quietly: without one, ALSA writes some thirty
// lines of its configuration's failures on standard error.

namespace corvel {

// Sends ALSA's own error messages nowhere when the library is there (it is
// loaded at run time by the audio back end; this loads the same copy first).
void silenceAlsaMessages();

// Whether a raylib log message is the audio back end's failure to open a
// device, which the window program reports in a line of its own.
bool isNoSoundDeviceMessage(const char* message);

// The one line said when there is no sound device.
constexpr const char* NoSoundDeviceText = "vantor_gui: no sound device: the machine runs silent\n";

} // namespace corvel
