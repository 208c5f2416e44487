// The WinINet calls of the web transfer, over libcurl.
//
// Each handle owns what it needs: a connection copies the session's agent,
// proxy and time-outs, a request copies the connection's, so handles can be
// closed in any order. Closing a handle, from any thread, cancels its own
// and its children's transfers: a call waiting on one of them returns
// ERROR_INTERNET_OPERATION_CANCELLED soon after.
//
// Server names: InternetConnectA takes a host name or address, optionally
// followed by ":port" ("127.0.0.1:8080", "[::1]:8080"), which then takes the
// place of the port argument. Anything else (a scheme, a path, user
// information, spaces or control characters) is refused, so the name cannot
// change which URL is asked for.
//
// Time-outs are inactivity limits: the connect time-out bounds connecting,
// the send and receive time-outs bound how long the transfer may go without
// moving a byte. Nothing limits the length of a whole transfer.
#pragma once

#include <cstdint>

#include "windows/last_error.h"
#include "windows/win_types.h"

#define KHTTP_API __attribute__((visibility("default")))

using HINTERNET = void*;
using INTERNET_PORT = WORD;
using DWORD_PTR = std::uintptr_t;
using LPCSTR = const char*;
using LPVOID = void*;
using LPDWORD = DWORD*;

constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;  // proxy from the environment
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY = 4;

constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;

constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;  // the service's default port
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr DWORD INTERNET_SERVICE_HTTP = 3;

constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000u;

constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000u;
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000u;

// Errors left for GetLastError.
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD ERROR_INTERNET_BAD_OPTION_LENGTH = 12010;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;

// ERROR_SUCCESS when the machine may go on line (it always may here).
KHTTP_API DWORD InternetAttemptConnect(DWORD reserved);

// A session. agent is sent as the User-Agent line as given (none when null).
KHTTP_API HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD flags);

// The three time-outs, in milliseconds, as a 4-byte value; 0 means no limit.
KHTTP_API BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength);

// Records the server; nothing goes over the network yet.
KHTTP_API HINTERNET InternetConnectA(HINTERNET session, LPCSTR serverName, INTERNET_PORT serverPort,
                                     LPCSTR userName, LPCSTR password, DWORD service, DWORD flags,
                                     DWORD_PTR context);

// verb null: "GET"; objectName null: "/"; version null or "HTTP/1.1": 1.1.
KHTTP_API HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR objectName, LPCSTR version,
                                     LPCSTR referrer, LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context);

// Sends the request and returns once the reply has begun. headers is a block
// of lines (CR LF between them), headersLength its length or (DWORD)-1 for a
// zero-terminated block; the lines are sent as given. optional is the body.
KHTTP_API BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional,
                                DWORD optionalLength);

// Once the reply has begun: its Content-Length as a 4-byte number, asked for
// as HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER (the one query
// answered here). ERROR_HTTP_HEADER_NOT_FOUND when the reply gives none, or
// one that a 4-byte number cannot hold.
KHTTP_API BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index);

// Waits for up to bytesToRead bytes of the reply body; fewer only at its end.
// *bytesRead 0 with TRUE: the reply is over.
KHTTP_API BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead);

KHTTP_API BOOL InternetCloseHandle(HINTERNET handle);
