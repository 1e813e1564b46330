#include "gui/sound_device.h"

#include <cstring>
#include <dlfcn.h>

namespace corvel {

namespace {

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

using AlsaMessageHandler = void (*)(const char*, int, const char*, int, const char*, ...);
using SetAlsaMessageHandler = int (*)(AlsaMessageHandler);

} // namespace

void silenceAlsaMessages() {
    // Kept open for good: the handler lives in this copy of the library,
    // which the audio back end's own dlopen then finds already loaded.
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (alsa == nullptr)
        return;
    auto setHandler =
        reinterpret_cast<SetAlsaMessageHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler != nullptr)
        setHandler(ignoreAlsaMessage);
}

bool isNoSoundDeviceMessage(const char* message) {
    return std::strncmp(message, "AUDIO: Failed to initialize", 27) == 0;
}

} // namespace corvel
