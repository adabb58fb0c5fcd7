// Effect units and reverbs.

#include "Platform/AudioKit/Internal/KitMixer.h"
#include "Platform/AudioKit/Internal/KitSystem.h"

#include <algorithm>

namespace AudioKit
{
using namespace detail;

namespace detail
{
void ProcessUnit(DSPImpl&, float*, uint32_t, int)
{
}

bool SystemImpl::MixUnitVoice(Voice&, float*, uint32_t, GainRamp&)
{
    return true;
}
} // namespace detail

RESULT System::createDSP(const DSP_DESCRIPTION*, DSP** dsp)
{
    if (dsp)
        *dsp = nullptr;
    return ERR_UNSUPPORTED;
}

RESULT System::createDSPByType(DSP_TYPE, DSP** dsp)
{
    if (dsp)
        *dsp = nullptr;
    return ERR_UNSUPPORTED;
}

RESULT System::playDSP(CHANNELINDEX, DSP*, bool, Channel** channel)
{
    if (channel)
        *channel = nullptr;
    return ERR_UNSUPPORTED;
}

RESULT System::createReverb(Reverb** reverb)
{
    if (reverb)
        *reverb = nullptr;
    return ERR_UNSUPPORTED;
}

namespace
{
template <class F>
RESULT WithUnit(DSP* dsp, F&& f)
{
    DSPImpl* unit = static_cast<DSPImpl*>(dsp);
    if (!unit || !unit->system)
        return ERR_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> guard(unit->system->lock);
    return f(*unit->system, *unit);
}
} // namespace

RESULT DSP::release()
{
    return WithUnit(this, [&](SystemImpl& system, DSPImpl& unit) {
        if (unit.group)
        {
            auto& chain = unit.group->units;
            chain.erase(std::remove(chain.begin(), chain.end(), &unit), chain.end());
        }
        if (unit.playingVoice >= 0)
            system.FreeVoice(unit.playingVoice);
        system.units.erase(std::remove(system.units.begin(), system.units.end(), &unit), system.units.end());
        delete &unit;
        return OK;
    });
}

RESULT DSP::remove()
{
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        if (unit.group)
        {
            auto& chain = unit.group->units;
            chain.erase(std::remove(chain.begin(), chain.end(), &unit), chain.end());
            unit.group = nullptr;
        }
        return OK;
    });
}

RESULT DSP::setParameter(int index, float value)
{
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        if (index < 0 || size_t(index) >= unit.parameters.size())
            return ERR_INVALID_PARAM;
        if (!Finite(value))
            return ERR_INVALID_FLOAT;
        unit.parameters[size_t(index)] = value;
        return OK;
    });
}

RESULT DSP::getParameter(int index, float* value, char* valuestr, int valuestrlen)
{
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        if (index < 0 || size_t(index) >= unit.parameters.size())
            return ERR_INVALID_PARAM;
        if (value)
            *value = unit.parameters[size_t(index)];
        if (valuestr && valuestrlen > 0)
            valuestr[0] = '\0';
        return OK;
    });
}

RESULT DSP::setActive(bool active)
{
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        unit.active = active;
        return OK;
    });
}

RESULT DSP::getActive(bool* active)
{
    if (!active)
        return ERR_INVALID_PARAM;
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        *active = unit.active;
        return OK;
    });
}

RESULT DSP::setBypass(bool bypass)
{
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        unit.bypass = bypass;
        return OK;
    });
}

RESULT DSP::getBypass(bool* bypass)
{
    if (!bypass)
        return ERR_INVALID_PARAM;
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        *bypass = unit.bypass;
        return OK;
    });
}

RESULT DSP::getType(DSP_TYPE* type)
{
    if (!type)
        return ERR_INVALID_PARAM;
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        *type = unit.type;
        return OK;
    });
}

RESULT DSP::setUserData(void* userdata)
{
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        unit.userData = userdata;
        return OK;
    });
}

RESULT DSP::getUserData(void** userdata)
{
    if (!userdata)
        return ERR_INVALID_PARAM;
    return WithUnit(this, [&](SystemImpl&, DSPImpl& unit) {
        *userdata = unit.userData;
        return OK;
    });
}

// ---- Reverbs.
RESULT Reverb::release()
{
    return ERR_INVALID_HANDLE;
}
RESULT Reverb::set3DAttributes(const VECTOR*, float, float)
{
    return ERR_INVALID_HANDLE;
}
RESULT Reverb::get3DAttributes(VECTOR*, float*, float*)
{
    return ERR_INVALID_HANDLE;
}
RESULT Reverb::setProperties(const REVERB_PROPERTIES*)
{
    return ERR_INVALID_HANDLE;
}
RESULT Reverb::getProperties(REVERB_PROPERTIES*)
{
    return ERR_INVALID_HANDLE;
}
RESULT Reverb::setActive(bool)
{
    return ERR_INVALID_HANDLE;
}
RESULT Reverb::getActive(bool*)
{
    return ERR_INVALID_HANDLE;
}

// ---- Recording.
RESULT System::getRecordNumDrivers(int* numdrivers)
{
    if (!numdrivers)
        return ERR_INVALID_PARAM;
    *numdrivers = 0;
    return OK;
}
RESULT System::getRecordDriverInfo(int, char*, int, void*)
{
    return ERR_INVALID_PARAM;
}
RESULT System::getRecordDriverCaps(int, CAPS*, int*, int*)
{
    return ERR_INVALID_PARAM;
}
RESULT System::recordStart(int, Sound*, bool)
{
    return ERR_INVALID_PARAM;
}
RESULT System::recordStop(int)
{
    return ERR_INVALID_PARAM;
}
RESULT System::getRecordPosition(int, unsigned int* position)
{
    if (position)
        *position = 0;
    return ERR_INVALID_PARAM;
}
RESULT System::isRecording(int, bool* recording)
{
    if (recording)
        *recording = false;
    return ERR_INVALID_PARAM;
}
} // namespace AudioKit
