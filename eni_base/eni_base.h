/*
 * eni_base: the base-station driver library.
 *
 * The host program loads eni_base.so by name, binds the exports below by
 * name and calls ENI_Init once with a table of eleven callbacks. From then on
 * it sends call-control primitives to the handsets with the ENI_..._cfm and
 * ENI_..._ind exports, and receives the station's primitives, a 100 ms tick
 * and the expiry of its own one-shot timers through the callbacks.
 *
 * Threading: everything runs on the thread that called ENI_Init. The
 * library polls the station from a 10 ms timer of that thread's message
 * loop, so the host must keep dispatching it; every callback except
 * ENI_Ready runs from inside that timer. A callback may call any export,
 * and may let the loop dispatch (a nested timer run then delivers further
 * messages before the callback returns).
 *
 * Arguments: a handset number, info type, cause or value is passed as an
 * int of which only the low 8 bits (16 bits for the facility value and the
 * timer count) are used. Handset 0 and 255 are carried like any other.
 *
 * Data fields: a pointer to a length byte n followed by n bytes. The caller
 * owns a data field it passes in; the library only reads it during the call
 * and keeps nothing. A null pointer means "no data field". A whole message
 * (code, handset, info type, data field) must not exceed
 * ENI_MAX_MESSAGE_BYTES; a longer one is not sent at all.
 *
 * Data fields handed to callbacks live in one shared 64-byte receive buffer
 * of the library: valid only until the next callback that carries a data
 * field (which may come inside the current one), never to be freed or kept.
 * Their length byte is at most ENI_MAX_RECEIVED_DATA.
 *
 * Failures are silent: a primitive that cannot be sent (no station open,
 * the station refused the report) is dropped, never queued or retried.
 */
#ifndef KT6100_ENI_BASE_H
#define KT6100_ENI_BASE_H

#include <stdint.h>

#if defined(__GNUC__)
#define ENI_API __attribute__((visibility("default")))
#else
#define ENI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Largest message to the station, and largest data field a callback gets. */
#define ENI_MAX_MESSAGE_BYTES 252
#define ENI_MAX_RECEIVED_DATA 63

/* The info type of the library's own link-state report (see ENI_INFO_req). */
#define ENI_INFO_LINK_STATE 0x52
#define ENI_LINK_LOST 1
#define ENI_LINK_RESTORED 0

/* Timer counts (ENI_Timer). */
#define ENI_TIMER_CANCEL 0
#define ENI_TIMER_QUERY 0xFFFF
#define ENI_TIMER_MAX 0xFFFE

/*
 * The callback table, in slot order. ENI_Init copies it, so it need not
 * outlive the call. A null slot is simply not called. Return values are
 * ignored.
 */
typedef struct EniCallbackTable {
  /* 0: a handset alerts (message 0x11). */
  void (*ENI_ALERT_req)(uint8_t handset);
  /* 1: a handset asks to set up a call (0x21); data: its data field. */
  void (*ENI_SETUP_req)(uint8_t handset, const uint8_t* data);
  /* 2: a handset answers a ring request (0x24). */
  void (*ENI_SETUP_res)(uint8_t handset);
  /* 3: information from a handset (0x31). Also the library's link-state
   *    report: handset 0, info type ENI_INFO_LINK_STATE, data [1, v] with
   *    v = ENI_LINK_LOST once when the station goes, ENI_LINK_RESTORED once
   *    when it is back. A message without a data field gets data [0]. */
  void (*ENI_INFO_req)(uint8_t handset, uint8_t infoType, const uint8_t* data);
  /* 4: an information response from a handset (0x34), as slot 3. */
  void (*ENI_INFO_res)(uint8_t handset, uint8_t infoType, const uint8_t* data);
  /* 5: a handset's audio path is up (0x44). */
  void (*ENI_CONNECT_res)(uint8_t handset);
  /* 6: a handset hangs up (0x51) with this cause. */
  void (*ENI_RELEASE_req)(uint8_t handset, uint8_t cause);
  /* 7: a handset confirms a release (0x54). */
  void (*ENI_RELEASE_res)(uint8_t handset);
  /* 8: end of a successful ENI_Init, called from inside it. */
  void (*ENI_Ready)(void);
  /* 9: every 100 ms; never nested inside itself. */
  void (*ENI_Tick)(void);
  /* 10: a timer started with ENI_Timer ran out; its entry is already gone.
   *     Never nested inside itself. */
  void (*ENI_TimerExpiry)(uint8_t timerId);
} EniCallbackTable;

/*
 * Opens the base station (the first HID device whose top-level usage is
 * page 0x0B, usage 0x01 and whose feature report holds a segment), starts
 * the 10 ms driver timer, drops every timer of an earlier initialisation and
 * calls ENI_Ready. Returns 1 on success; 0 when the HID service cannot be
 * loaded, no station is present, table is null or no timer could be made.
 * On failure no driver timer runs and the earlier callbacks stay. May be
 * called again; the station is then opened anew. If the station had been
 * lost, the next timer run reports it restored.
 */
ENI_API int ENI_Init(const EniCallbackTable* table);

/* Primitives to the station. Message code in brackets. */
ENI_API void ENI_ALERT_cfm(int handset);                  /* [0x12] */
ENI_API void ENI_SETUP_cfm(int handset);                  /* [0x22] */
ENI_API void ENI_SETUP_ind(int handset, const uint8_t* data); /* [0x23] ring request etc. */
ENI_API void ENI_CONNECT_ind(int handset);                /* [0x43] */
/* [0x32] info type 0 sends no info type byte; info type ENI_INFO_LINK_STATE
 * sends nothing at all (the station never sees confirmations of the link
 * report). */
ENI_API void ENI_INFO_cfm(int handset, int infoType, const uint8_t* data);
/* [0x33] info type 0 sends no info type byte. */
ENI_API void ENI_INFO_ind(int handset, int infoType, const uint8_t* data);
ENI_API void ENI_RELEASE_cfm(int handset);                /* [0x52] */
ENI_API void ENI_RELEASE_ind(int handset, int cause);     /* [0x53] data [1, cause] */
ENI_API void ENI_Codec(int handset, int value);           /* [0xA0] data [1, value] */
ENI_API void ENI_Audio(int handset);                      /* [0xB0] */
ENI_API void ENI_Antenna(int handset);                    /* [0xC0] */
ENI_API void ENI_Facility(int handset, int value);        /* [0xF0] data [2, low, high] */

/*
 * One-shot host timers, in units of 100 ms, delivered by ENI_TimerExpiry.
 * count ENI_TIMER_CANCEL removes timer `id` (if any) and returns 0;
 * count ENI_TIMER_QUERY returns 1 while timer `id` runs, else 0;
 * any other count starts the timer, or restarts it with the new count if it
 * runs (one entry per id), and returns 0. A timer started with count n
 * expires on the (10 n + 1)-th 10 ms step after the call. At most one timer
 * expires per step, the most recently created first.
 */
ENI_API uint8_t ENI_Timer(int id, int count);

/* The machine's millisecond tick clock divided by 10 (wraps with it). */
ENI_API uint32_t ENI_Time(void);
/* The millisecond tick clock itself: a seed, not a random generator. */
ENI_API uint32_t ENI_Random(void);

/* Function pointer types for binding the exports by name. */
typedef int (*ENI_Init_fn)(const EniCallbackTable*);
typedef void (*ENI_Handset_fn)(int);
typedef void (*ENI_HandsetData_fn)(int, const uint8_t*);
typedef void (*ENI_HandsetTypeData_fn)(int, int, const uint8_t*);
typedef void (*ENI_HandsetValue_fn)(int, int);
typedef uint8_t (*ENI_Timer_fn)(int, int);
typedef uint32_t (*ENI_Clock_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* KT6100_ENI_BASE_H */
