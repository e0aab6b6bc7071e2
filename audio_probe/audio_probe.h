/*
 * audio_probe: finds the base station's sound device among the machine's
 * capture and playback devices.
 *
 * The host program loads audio_probe.so by name and binds GetAudioDevice by
 * name. The library keeps no state; it reads the device lists of the
 * platform layer that the host has installed (libkt_os.so, shared with the
 * host), on the host's thread.
 */
#ifndef KT6100_AUDIO_PROBE_H
#define KT6100_AUDIO_PROBE_H

#include <stdint.h>

#if defined(__GNUC__)
#define AUDIO_PROBE_API __attribute__((visibility("default")))
#else
#define AUDIO_PROBE_API
#endif

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/*
 * GetAudioDevice: the names of the first capture device and the first
 * playback device whose name contains "USB" (exactly so: upper case, as
 * UTF-16 code units; "usb" does not match), in the platform's order, each
 * side searched on its own.
 *
 * inName, inSize:   buffer for the capture device's name, its size in bytes.
 * outName, outSize: the same for the playback device.
 *
 * Returns 1 when both were found, else 0; only the low byte of the result
 * carries meaning.
 *
 * - When there is no capture device or no playback device at all, it
 *   returns 0 without writing either buffer.
 * - A side that was found is written even when the other was not.
 * - A name is written as UTF-16 code units up to and including its
 *   terminating zero, in whole code units and never into the last two bytes
 *   of the buffer: a buffer the caller zero-filled therefore always stays
 *   terminated, and a longer name is cut there. A buffer smaller than four
 *   bytes, or a null buffer, receives nothing.
 * - Nothing is ever written outside the two buffers, whatever their sizes.
 *
 * The host passes two zero-filled buffers of 510 bytes (255 code units).
 */
AUDIO_PROBE_API int GetAudioDevice(char16_t* inName, uint32_t inSize, char16_t* outName, uint32_t outSize);

/* The signature as a pointer type, for binding by name. */
typedef int (*GetAudioDevice_fn)(char16_t* inName, uint32_t inSize, char16_t* outName, uint32_t outSize);

#ifdef __cplusplus
}
#endif

#endif /* KT6100_AUDIO_PROBE_H */
