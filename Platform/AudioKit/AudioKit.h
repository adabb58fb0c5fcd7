#pragma once
// The audio engine kit the audio subsystem plays through: one System that
// mixes, and Sound, Channel, ChannelGroup, DSP and Reverb objects. The class
// and call names, result codes, modes and units are the kit's published ones,
// so the engine's audio code reads as it would against the kit it was written
// for; everything behind them is ours: a float mixer on its own thread with
// linear resampling, our 3D panning and roll-off, our effect units, WAV, AIFF
// and raw readers, Ogg Vorbis through libvorbisfile, MPEG through libmpg123,
// tracker modules through libopenmpt, and output to ALSA, to nothing (a clock
// that keeps time) or to a WAV file.
//
//   AudioKit::System* system = nullptr;
//   AudioKit::System_Create(&system);
//   system->init(100, AudioKit::INIT_NORMAL, nullptr);
//   AudioKit::Sound* sound = nullptr;
//   system->createSound("beep.wav", AudioKit::MODE_DEFAULT, nullptr, &sound);
//   AudioKit::Channel* channel = nullptr;
//   system->playSound(AudioKit::CHANNEL_FREE, sound, false, &channel);
//   ... system->update() once per frame ...
//
// Output: with ZARVO_AUDIO_WAV=<file> in the environment every System writes
// what it plays to that WAV file (16-bit PCM, the speaker mode's channels) at
// the pace of a sound card; else ALSA plays it when the machine has a sound
// card, else the no-sound output keeps the time. OUTPUTTYPE_NOSOUND_NRT and
// OUTPUTTYPE_WAVWRITER_NRT mix one DSP buffer per System::update, on the
// caller's thread: a manual clock for exact tests.
//
// Every call returns a RESULT, OK (0) on success. Any thread may call; the
// calls of one System are serialised by its lock, which the mixer holds while
// it mixes a buffer (DSP read callbacks run inside it). A Channel is a handle:
// once its sound ended or its voice was taken by another play, every call on
// it answers ERR_INVALID_HANDLE. The enumerations hold any int (stored data
// and scripts hand values over unchecked); the calls refuse unknown ones.

#include <cstdint>

namespace AudioKit
{
class System;
class Sound;
class Channel;
class ChannelGroup;
class DSP;
class DSPConnection;
class Reverb;

// ---- Result codes.
enum RESULT : int
{
    OK = 0,
    ERR_ALREADYLOCKED = 1,
    ERR_BADCOMMAND = 2,
    ERR_CHANNEL_ALLOC = 10,
    ERR_CHANNEL_STOLEN = 11,
    ERR_DSP_CONNECTION = 14,
    ERR_DSP_NOTFOUND = 16,
    ERR_FILE_BAD = 19,
    ERR_FILE_COULDNOTSEEK = 20,
    ERR_FILE_EOF = 22,
    ERR_FILE_NOTFOUND = 23,
    ERR_FORMAT = 25,
    ERR_INITIALIZATION = 31,
    ERR_INITIALIZED = 32,
    ERR_INTERNAL = 33,
    ERR_INVALID_FLOAT = 35,
    ERR_INVALID_HANDLE = 36,
    ERR_INVALID_PARAM = 37,
    ERR_INVALID_POSITION = 38,
    ERR_INVALID_SPEAKER = 39,
    ERR_MEMORY = 43,
    ERR_NEEDS3D = 47,
    ERR_NOTREADY = 54,
    ERR_OUTPUT_DRIVERCALL = 57,
    ERR_OUTPUT_FORMAT = 59,
    ERR_OUTPUT_INIT = 60,
    ERR_RECORD = 70,
    ERR_REVERB_INSTANCE = 71,
    ERR_TOOMANYCHANNELS = 77,
    ERR_UNINITIALIZED = 79,
    ERR_UNSUPPORTED = 80,
};

// The text of a result, for messages ("%s" after the engine's own words).
const char* ErrorText(RESULT result);

// ---- Modes of sounds and channels (bits).
typedef unsigned int MODE;
enum : MODE
{
    MODE_DEFAULT = 0x0,
    MODE_LOOP_OFF = 0x1,
    MODE_LOOP_NORMAL = 0x2,
    MODE_LOOP_BIDI = 0x4,
    MODE_2D = 0x8,
    MODE_3D = 0x10,
    MODE_HARDWARE = 0x20,
    MODE_SOFTWARE = 0x40,
    MODE_CREATESTREAM = 0x80,
    MODE_CREATESAMPLE = 0x100,
    MODE_CREATECOMPRESSEDSAMPLE = 0x200,
    MODE_OPENUSER = 0x400,
    MODE_OPENMEMORY = 0x800,
    MODE_OPENRAW = 0x1000,
    MODE_ACCURATETIME = 0x4000,
    MODE_MPEGSEARCH = 0x8000,
    MODE_3D_INVERSEROLLOFF = 0x100000,
    MODE_3D_LINEARROLLOFF = 0x200000,
    MODE_UNICODE = 0x1000000,
    MODE_IGNORETAGS = 0x2000000,
    MODE_3D_CUSTOMROLLOFF = 0x4000000,
    MODE_OPENMEMORY_POINT = 0x10000000,
};

enum SOUND_TYPE : int
{
    SOUND_TYPE_UNKNOWN = 0,
    SOUND_TYPE_AIFF = 2,
    SOUND_TYPE_IT = 10,
    SOUND_TYPE_MOD = 12,
    SOUND_TYPE_MPEG = 13,
    SOUND_TYPE_OGGVORBIS = 14,
    SOUND_TYPE_RAW = 16,
    SOUND_TYPE_S3M = 17,
    SOUND_TYPE_USER = 19,
    SOUND_TYPE_WAV = 20,
    SOUND_TYPE_XM = 21,
    SOUND_TYPE_XMA = 22,
};

enum SOUND_FORMAT : int
{
    SOUND_FORMAT_NONE = 0,
    SOUND_FORMAT_PCM8 = 1,   // signed
    SOUND_FORMAT_PCM16 = 2,
    SOUND_FORMAT_PCM24 = 3,  // three bytes, little-endian
    SOUND_FORMAT_PCM32 = 4,
    SOUND_FORMAT_PCMFLOAT = 5,
};

enum TIMEUNIT : unsigned int
{
    TIMEUNIT_MS = 0x1,
    TIMEUNIT_PCM = 0x2,
    TIMEUNIT_PCMBYTES = 0x4,
    TIMEUNIT_RAWBYTES = 0x8,
};

enum OUTPUTTYPE : int
{
    OUTPUTTYPE_AUTODETECT = 0,
    OUTPUTTYPE_UNKNOWN = 1,
    OUTPUTTYPE_NOSOUND = 2,
    OUTPUTTYPE_WAVWRITER = 3,      // extradriverdata of init: the file's path
    OUTPUTTYPE_NOSOUND_NRT = 4,    // one DSP buffer per update
    OUTPUTTYPE_WAVWRITER_NRT = 5,  // one DSP buffer per update, into the file
    OUTPUTTYPE_ALSA = 11,
};

enum SPEAKERMODE : int
{
    SPEAKERMODE_RAW = 0,
    SPEAKERMODE_MONO = 1,
    SPEAKERMODE_STEREO = 2,
    SPEAKERMODE_QUAD = 3,
    SPEAKERMODE_SURROUND = 4,
    SPEAKERMODE_5POINT1 = 5,
    SPEAKERMODE_7POINT1 = 6,
    SPEAKERMODE_SRS5_1_MATRIX = 7,  // matrix-encoded surround in two channels
    SPEAKERMODE_MAX = 8,
};

// Output channels of a speaker mode (0 for an unknown mode).
int SpeakerModeChannels(int speakerMode);

typedef unsigned int CAPS;
enum : CAPS
{
    CAPS_NONE = 0x0,
    CAPS_HARDWARE = 0x1,
    CAPS_OUTPUT_MULTICHANNEL = 0x4,
    CAPS_OUTPUT_FORMAT_PCM8 = 0x8,
    CAPS_OUTPUT_FORMAT_PCM16 = 0x10,
    CAPS_OUTPUT_FORMAT_PCM24 = 0x20,
    CAPS_OUTPUT_FORMAT_PCM32 = 0x40,
    CAPS_OUTPUT_FORMAT_PCMFLOAT = 0x80,
};

typedef unsigned int INITFLAGS;
enum : INITFLAGS
{
    INIT_NORMAL = 0x0,
    INIT_ENABLE_PROFILE = 0x20,
};

enum RESAMPLER : int
{
    RESAMPLER_NOINTERP = 0,
    RESAMPLER_LINEAR = 1,
};

enum CHANNELINDEX : int
{
    CHANNEL_FREE = -1,
    CHANNEL_REUSE = -2,
};

enum DELAYTYPE : int
{
    DELAYTYPE_END_MS = 0,
    DELAYTYPE_DSPCLOCK_START = 1,
    DELAYTYPE_DSPCLOCK_END = 2,
    DELAYTYPE_DSPCLOCK_PAUSE = 3,
};

enum DSP_FFT_WINDOW : int
{
    DSP_FFT_WINDOW_RECT = 0,
    DSP_FFT_WINDOW_TRIANGLE = 1,
    DSP_FFT_WINDOW_HAMMING = 2,
    DSP_FFT_WINDOW_HANNING = 3,
    DSP_FFT_WINDOW_BLACKMAN = 4,
    DSP_FFT_WINDOW_BLACKMANHARRIS = 5,
};

enum DSP_TYPE : int
{
    DSP_TYPE_UNKNOWN = 0,
    DSP_TYPE_MIXER = 1,
    DSP_TYPE_OSCILLATOR = 2,
    DSP_TYPE_LOWPASS = 3,
    DSP_TYPE_ITLOWPASS = 4,
    DSP_TYPE_HIGHPASS = 5,
    DSP_TYPE_ECHO = 6,
    DSP_TYPE_FLANGE = 7,
    DSP_TYPE_DISTORTION = 8,
    DSP_TYPE_NORMALIZE = 9,
    DSP_TYPE_PARAMEQ = 10,
    DSP_TYPE_PITCHSHIFT = 11,
    DSP_TYPE_CHORUS = 12,
    DSP_TYPE_SFXREVERB = 17,
};

enum SYSTEM_CALLBACKTYPE : int
{
    SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED = 0,
};

// Memory types of the memory hooks (the low 16 bits of their type argument).
typedef unsigned int MEMORY_TYPE;
enum : MEMORY_TYPE
{
    MEMORY_NORMAL = 0x1,
    MEMORY_STREAM_FILE = 0x2,
    MEMORY_STREAM_DECODE = 0x4,
    MEMORY_SAMPLEDATA = 0x8,
    MEMORY_ALL = 0xFFFFFFFF,
};

struct VECTOR
{
    float x, y, z;
};

// ---- Callbacks.
typedef void* (*MEMORY_ALLOCCALLBACK)(unsigned int size, MEMORY_TYPE type, const char* sourceString);
typedef void* (*MEMORY_REALLOCCALLBACK)(void* pointer, unsigned int size, MEMORY_TYPE type, const char* sourceString);
typedef void (*MEMORY_FREECALLBACK)(void* pointer, MEMORY_TYPE type, const char* sourceString);

typedef RESULT (*SYSTEM_CALLBACK)(System* system, SYSTEM_CALLBACKTYPE type, void* commandData1, void* commandData2);
// Gain (0..1) of a channel at a distance from the listener.
typedef float (*CB_3D_ROLLOFFCALLBACK)(Channel* channel, float distance);

// Data of a user sound: fill datalen bytes in the sound's format; ERR_NOTREADY when nothing is ready yet.
typedef RESULT (*SOUND_PCMREADCALLBACK)(Sound* sound, void* data, unsigned int datalen);
typedef RESULT (*SOUND_PCMSETPOSCALLBACK)(Sound* sound, int subsound, unsigned int position, TIMEUNIT postype);

// File access of a sound that reads through the caller (the name is handed to open as it was given).
typedef RESULT (*FILE_OPENCALLBACK)(const char* name, int unicode, unsigned int* filesize, void** handle, void** userdata);
typedef RESULT (*FILE_CLOSECALLBACK)(void* handle, void* userdata);
// ERR_FILE_EOF when fewer bytes than asked were read; ERR_NOTREADY when none are there yet.
typedef RESULT (*FILE_READCALLBACK)(void* handle, void* buffer, unsigned int sizebytes, unsigned int* bytesread,
                                    void* userdata);
typedef RESULT (*FILE_SEEKCALLBACK)(void* handle, unsigned int pos, void* userdata);

struct DSP_STATE
{
    DSP* instance;
    void* plugindata;
    unsigned short speakermask;
};
// inbuffer holds length frames of inchannels; outbuffer holds the same input
// when the callback is called, so one that writes nothing passes it on.
typedef RESULT (*DSP_READCALLBACK)(DSP_STATE* state, float* inbuffer, float* outbuffer, unsigned int length,
                                   int inchannels, int outchannels);

struct DSP_DESCRIPTION
{
    char name[32];
    unsigned int version;
    int channels;  // 0: the unit's input decides
    void* create;
    void* release;
    void* reset;
    DSP_READCALLBACK read;
    void* setposition;
    int numparameters;
    void* paramdesc;
    void* setparameter;
    void* getparameter;
    void* config;
    int configwidth;
    int configheight;
    void* userdata;
};

// Extra information for createSound; cbsize = sizeof(CREATESOUNDEXINFO).
struct CREATESOUNDEXINFO
{
    int cbsize;
    unsigned int length;             // bytes of memory data, of a user sound, of a file window
    unsigned int fileoffset;         // where the sound starts inside the file
    int numchannels;                 // raw and user sounds
    int defaultfrequency;            // raw and user sounds
    SOUND_FORMAT format;             // raw and user sounds
    unsigned int decodebuffersize;   // frames decoded ahead by streams
    SOUND_PCMREADCALLBACK pcmreadcallback;
    SOUND_PCMSETPOSCALLBACK pcmsetposcallback;
    void* userdata;                  // Sound::getUserData
    SOUND_TYPE suggestedsoundtype;
    FILE_OPENCALLBACK useropen;
    FILE_CLOSECALLBACK userclose;
    FILE_READCALLBACK userread;
    FILE_SEEKCALLBACK userseek;
};

// The 20 fields of a reverb's (or a channel's reverb send's) properties.
struct REVERB_PROPERTIES
{
    int Instance;
    int Environment;
    float EnvDiffusion;
    int Room;
    int RoomHF;
    int RoomLF;
    float DecayTime;
    float DecayHFRatio;
    float DecayLFRatio;
    int Reflections;
    float ReflectionsDelay;
    int Reverb;
    float ReverbDelay;
    float ModulationTime;
    float ModulationDepth;
    float HFReference;
    float LFReference;
    float Diffusion;
    float Density;
    unsigned int Flags;
};

struct REVERB_CHANNELPROPERTIES
{
    int Direct;
    int Room;        // -10000: no send to the reverbs
    unsigned int Flags;
    DSP* ConnectionPoint;
};

// ---- Globals.
RESULT Memory_Initialize(void* poolmem, int poollen, MEMORY_ALLOCCALLBACK useralloc, MEMORY_REALLOCCALLBACK userrealloc,
                         MEMORY_FREECALLBACK userfree, MEMORY_TYPE memtypeflags);
RESULT Debug_SetLevel(unsigned int level);
RESULT System_Create(System** system);

class System
{
public:
    RESULT release();

    // Before init.
    RESULT setOutput(OUTPUTTYPE output);
    RESULT getOutput(OUTPUTTYPE* output);
    RESULT getNumDrivers(int* numdrivers);
    RESULT getDriverInfo(int id, char* name, int namelen);
    RESULT setDriver(int driver);
    RESULT getDriver(int* driver);
    RESULT getDriverCaps(int id, CAPS* caps, int* controlpaneloutputrate, SPEAKERMODE* controlpanelspeakermode);
    RESULT setSpeakerMode(SPEAKERMODE speakermode);
    RESULT getSpeakerMode(SPEAKERMODE* speakermode);
    RESULT setSoftwareFormat(int samplerate, SOUND_FORMAT format, int numoutputchannels, int maxinputchannels,
                             RESAMPLER resamplemethod);
    RESULT getSoftwareFormat(int* samplerate, SOUND_FORMAT* format, int* numoutputchannels, int* maxinputchannels,
                             RESAMPLER* resamplemethod, int* bits);
    RESULT setDSPBufferSize(unsigned int bufferlength, int numbuffers);
    RESULT getDSPBufferSize(unsigned int* bufferlength, int* numbuffers);
    RESULT setStreamBufferSize(unsigned int filebuffersize, TIMEUNIT filebuffersizetype);

    RESULT init(int maxchannels, INITFLAGS flags, void* extradriverdata);
    RESULT close();
    RESULT update();

    RESULT setCallback(SYSTEM_CALLBACK callback);
    RESULT set3DRolloffCallback(CB_3D_ROLLOFFCALLBACK callback);
    RESULT set3DSettings(float dopplerscale, float distancefactor, float rolloffscale);
    RESULT get3DSettings(float* dopplerscale, float* distancefactor, float* rolloffscale);
    RESULT set3DListenerAttributes(int listener, const VECTOR* pos, const VECTOR* vel, const VECTOR* forward,
                                   const VECTOR* up);
    RESULT get3DListenerAttributes(int listener, VECTOR* pos, VECTOR* vel, VECTOR* forward, VECTOR* up);

    RESULT getDSPClock(unsigned int* hi, unsigned int* lo);
    // Between these the mixer mixes no block, so changes made in turn (a
    // channel's filters and its start) are heard from the same block. Every
    // lockDSP has its unlockDSP on the same thread; other calls may be made
    // between them.
    RESULT lockDSP();
    RESULT unlockDSP();
    RESULT getMasterChannelGroup(ChannelGroup** channelgroup);
    RESULT createChannelGroup(const char* name, ChannelGroup** channelgroup);
    RESULT getChannelsPlaying(int* channels);

    // name_or_data: a path (UTF-8, or UTF-16 with MODE_UNICODE), the bytes (MODE_OPENMEMORY,
    // MODE_OPENMEMORY_POINT), a name (MODE_OPENUSER), or whatever the file callbacks open.
    RESULT createSound(const char* name_or_data, MODE mode, CREATESOUNDEXINFO* exinfo, Sound** sound);
    RESULT createStream(const char* name_or_data, MODE mode, CREATESOUNDEXINFO* exinfo, Sound** sound);
    RESULT playSound(CHANNELINDEX channelid, Sound* sound, bool paused, Channel** channel);
    RESULT createDSP(const DSP_DESCRIPTION* description, DSP** dsp);
    RESULT createDSPByType(DSP_TYPE type, DSP** dsp);
    RESULT playDSP(CHANNELINDEX channelid, DSP* dsp, bool paused, Channel** channel);
    RESULT createReverb(Reverb** reverb);

    // Recording.
    RESULT getRecordNumDrivers(int* numdrivers);
    RESULT getRecordDriverInfo(int id, char* name, int namelen, void* guid);
    RESULT getRecordDriverCaps(int id, CAPS* caps, int* minfrequency, int* maxfrequency);
    RESULT recordStart(int id, Sound* sound, bool loop);
    RESULT recordStop(int id);
    RESULT getRecordPosition(int id, unsigned int* position);
    RESULT isRecording(int id, bool* recording);

protected:
    System() = default;
    ~System() = default;
};

class Sound
{
public:
    RESULT release();
    RESULT getSystemObject(System** system);
    RESULT lock(unsigned int offset, unsigned int length, void** ptr1, void** ptr2, unsigned int* len1,
                unsigned int* len2);
    RESULT unlock(void* ptr1, void* ptr2, unsigned int len1, unsigned int len2);
    RESULT setDefaults(float frequency, float volume, float pan, int priority);
    RESULT getDefaults(float* frequency, float* volume, float* pan, int* priority);
    RESULT getLength(unsigned int* length, TIMEUNIT lengthtype);
    RESULT getFormat(SOUND_TYPE* type, SOUND_FORMAT* format, int* channels, int* bits);
    RESULT setMode(MODE mode);
    RESULT getMode(MODE* mode);
    RESULT setUserData(void* userdata);
    RESULT getUserData(void** userdata);

protected:
    Sound() = default;
    ~Sound() = default;
};

class Channel
{
public:
    RESULT stop();
    RESULT setPaused(bool paused);
    RESULT getPaused(bool* paused);
    RESULT isPlaying(bool* isplaying);
    RESULT setVolume(float volume);
    RESULT getVolume(float* volume);
    RESULT setFrequency(float frequency);
    RESULT getFrequency(float* frequency);
    RESULT setPan(float pan);
    RESULT setMute(bool mute);
    RESULT setPriority(int priority);
    RESULT getPriority(int* priority);
    RESULT setMode(MODE mode);
    RESULT getMode(MODE* mode);
    RESULT setLoopCount(int loopcount);
    RESULT setPosition(unsigned int position, TIMEUNIT postype);
    RESULT getPosition(unsigned int* position, TIMEUNIT postype);
    RESULT setDelay(DELAYTYPE delaytype, unsigned int delayhi, unsigned int delaylo);
    RESULT getDelay(DELAYTYPE delaytype, unsigned int* delayhi, unsigned int* delaylo);
    RESULT setChannelGroup(ChannelGroup* channelgroup);
    RESULT getChannelGroup(ChannelGroup** channelgroup);
    RESULT set3DAttributes(const VECTOR* pos, const VECTOR* vel);
    RESULT get3DAttributes(VECTOR* pos, VECTOR* vel);
    RESULT set3DMinMaxDistance(float mindistance, float maxdistance);
    RESULT set3DConeSettings(float insideconeangle, float outsideconeangle, float outsidevolume);
    RESULT set3DConeOrientation(VECTOR* orientation);
    RESULT set3DPanLevel(float level);
    RESULT set3DSpread(float angle);
    RESULT set3DDopplerLevel(float level);
    RESULT setReverbProperties(const REVERB_CHANNELPROPERTIES* properties);
    RESULT getReverbProperties(REVERB_CHANNELPROPERTIES* properties);
    RESULT getCurrentSound(Sound** sound);
    RESULT getSpectrum(float* spectrumarray, int numvalues, int channeloffset, DSP_FFT_WINDOW windowtype);
    RESULT getWaveData(float* wavearray, int numvalues, int channeloffset);
    RESULT setUserData(void* userdata);
    RESULT getUserData(void** userdata);
    RESULT getIndex(int* index);

protected:
    Channel() = default;
    ~Channel() = default;
};

class ChannelGroup
{
public:
    RESULT release();
    RESULT addGroup(ChannelGroup* group);
    RESULT getParentGroup(ChannelGroup** group);
    RESULT addDSP(DSP* dsp, DSPConnection** connection);
    RESULT getDSPHead(DSP** dsp);
    RESULT setVolume(float volume);
    RESULT getVolume(float* volume);
    RESULT getNumChannels(int* numchannels);
    RESULT getName(char* name, int namelen);
    RESULT getSpectrum(float* spectrumarray, int numvalues, int channeloffset, DSP_FFT_WINDOW windowtype);
    RESULT getWaveData(float* wavearray, int numvalues, int channeloffset);

protected:
    ChannelGroup() = default;
    ~ChannelGroup() = default;
};

class DSP
{
public:
    RESULT release();
    RESULT remove();
    RESULT setParameter(int index, float value);
    RESULT getParameter(int index, float* value, char* valuestr, int valuestrlen);
    RESULT setActive(bool active);
    RESULT getActive(bool* active);
    RESULT setBypass(bool bypass);
    RESULT getBypass(bool* bypass);
    RESULT getType(DSP_TYPE* type);
    RESULT setUserData(void* userdata);
    RESULT getUserData(void** userdata);
    // This kit's own: the read callback gets the block once, as both its input
    // and its output (for a callback that reads its input whole before writing),
    // which saves copying the block aside first.
    RESULT setReadInPlace(bool inplace);

protected:
    DSP() = default;
    ~DSP() = default;
};

class Reverb
{
public:
    RESULT release();
    RESULT set3DAttributes(const VECTOR* position, float mindistance, float maxdistance);
    RESULT get3DAttributes(VECTOR* position, float* mindistance, float* maxdistance);
    RESULT setProperties(const REVERB_PROPERTIES* properties);
    RESULT getProperties(REVERB_PROPERTIES* properties);
    RESULT setActive(bool active);
    RESULT getActive(bool* active);

protected:
    Reverb() = default;
    ~Reverb() = default;
};
} // namespace AudioKit
