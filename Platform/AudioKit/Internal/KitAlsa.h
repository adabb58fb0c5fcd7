#pragma once
// ALSA is needed only once the kit lists or opens a sound card or a capture
// device, so the first of those opens the library instead of every start
// mapping and relocating it. A machine without sound cards never opens it for
// the output (KitOutput.cpp looks for the cards' device nodes first).
//
//   const AlsaFunctions* alsa = Alsa();
//   if (!alsa) return {};                       // as on a machine without cards
//   alsa->snd_card_next(&card);

#include "Platform/Posix/PosixSharedLibrary.h"

#include <alsa/asoundlib.h>

#define ZARVO_ALSA_FUNCTIONS(X)                                                                                        \
    X(snd_card_get_name) X(snd_card_next) X(snd_ctl_close) X(snd_ctl_open) X(snd_ctl_pcm_info)                         \
        X(snd_ctl_pcm_next_device) X(snd_device_name_free_hint) X(snd_device_name_get_hint) X(snd_device_name_hint)    \
            X(snd_lib_error_set_handler) X(snd_pcm_close) X(snd_pcm_drain) X(snd_pcm_info_set_device)                  \
                X(snd_pcm_info_set_stream) X(snd_pcm_info_set_subdevice) X(snd_pcm_info_sizeof) X(snd_pcm_open)        \
                    X(snd_pcm_readi) X(snd_pcm_recover) X(snd_pcm_set_params) X(snd_pcm_writei)
ZARVO_LIBRARY_FUNCTIONS(AlsaFunctions, ZARVO_ALSA_FUNCTIONS)

namespace AudioKit::detail
{
// Without the library there is no card and no capture device to use.
inline const AlsaFunctions* Alsa()
{
    return AlsaFunctions::Open("libasound.so.2", "no sound card or capture device can be used");
}
} // namespace AudioKit::detail
