/* The disc lookup's C interface: a query object that reads a disc's table of
 * contents, asks the web service for the releases of that disc and keeps the
 * answer as a small resource graph that selector strings walk.
 * Every function takes a null object and answers 0 / does nothing. */
#ifndef KESTRUM_MUSICBRAINZ_MB_C_H
#define KESTRUM_MUSICBRAINZ_MB_C_H

#if defined(__GNUC__)
#define MB_API __attribute__((visibility("default")))
#else
#define MB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MbQueryObject* musicbrainz_t;

MB_API musicbrainz_t mb_New(void);
MB_API void mb_Delete(musicbrainz_t o);

/* Kept for the callers' start and stop pairing; sockets need no start here. */
MB_API int mb_WSAInit(musicbrainz_t o);
MB_API int mb_WSAStop(musicbrainz_t o);

/* Non-zero: texts in and out are UTF-8; zero: Windows-1252. UTF-8 by default. */
MB_API void mb_UseUTF8(musicbrainz_t o, int useUtf8);
MB_API void mb_SetDepth(musicbrainz_t o, int depth);

/* A device path, a drive letter ("D:", the default drive) or the path of a
 * table-of-contents file: first track, last track, lead-out, then one offset
 * per track, whole numbers in sectors. */
MB_API int mb_SetDevice(musicbrainz_t o, const char* device);

/* Runs a query (MB_QUERY_CDINFO); non-zero on success. On failure the reason is
 * kept for mb_GetQueryError and the previous result is dropped. */
MB_API int mb_Query(musicbrainz_t o, const char* query);
MB_API void mb_GetQueryError(musicbrainz_t o, char* buffer, int size);

/* Moves the selection to the resource the selector names ("[]" takes item
 * `ordinal`, counted from 1); MB_SELECT_BACK returns to the previous one. */
MB_API int mb_Select(musicbrainz_t o, const char* selector);
MB_API int mb_Select1(musicbrainz_t o, const char* selector, int ordinal);

/* Copies the text the selector names (a resource gives its URI) into buffer,
 * cut to size - 1 bytes and terminated; non-zero when found. */
MB_API int mb_GetResultData(musicbrainz_t o, const char* selector, char* buffer, int size);
MB_API int mb_GetResultData1(musicbrainz_t o, const char* selector, char* buffer, int size, int ordinal);

/* The count a "[COUNT]" selector names, or the number a text holds; 0 when absent. */
MB_API int mb_GetResultInt(musicbrainz_t o, const char* selector);

#ifdef __cplusplus
}
#endif

#endif
