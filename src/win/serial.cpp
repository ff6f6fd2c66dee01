// The serial line on Windows, through the communications API: COM1 to
// COM9 as they are, COMn for any n through \\.\COMn.
#include "serial.h"
#include "files.h"

#include <cctype>
#include <cstring>

#include <io.h>

struct serial_line {
	HANDLE handle;
	DCB found;  // as the line was opened: put back at the close
	COMMTIMEOUTS found_timeouts;
};

// One line at a time, so that the console's handler knows what to put
// back; put_back says whether that is still to be done.
static serial_line the_line;
static volatile LONG put_back;

static const unsigned long rates[] = {300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400,
    57600, 115200, 230400, 460800, 500000, 576000, 921600};

static serial_result failed(serial_failure what, int error)
{
	return {what, error};
}

// Once, from whichever comes first: the close, or Ctrl+C or a closed
// console. What is still
// queued is dropped, so that it does not go out under the settings put
// back.
static bool put_settings_back(bool drop_queued)
{
	if (InterlockedExchange(&put_back, 0) == 0)
		return true;
	if (drop_queued)
		PurgeComm(the_line.handle, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
	bool set = SetCommState(the_line.handle, &the_line.found) != 0;
	return SetCommTimeouts(the_line.handle, &the_line.found_timeouts) != 0 && set;
}

// It runs beside the main thread, whose write the purge may end: the
// process ends here, with the status Ctrl+C gives, before that thread can
// take the purge for a failure of its own.
static BOOL WINAPI on_console_event(DWORD)
{
	put_settings_back(true);
	ExitProcess(STATUS_CONTROL_C_EXIT);
}

// COM10 and on are reached only as \\.\COM10; COM1 to COM9 either way.
static bool is_bare_com_name(const char *path)
{
	if ((path[0] | 0x20) != 'c' || (path[1] | 0x20) != 'o' || (path[2] | 0x20) != 'm' ||
	    path[3] == '\0')
		return false;
	for (const char *p = path + 3; *p != '\0'; p++)
		if (!std::isdigit(static_cast<unsigned char>(*p)))
			return false;
	return true;
}

static void make_raw(DCB *dcb, unsigned long baud, bool rtscts)
{
	dcb->BaudRate = baud;
	dcb->fBinary = TRUE;
	dcb->fParity = FALSE;
	dcb->fOutxCtsFlow = rtscts;
	dcb->fOutxDsrFlow = FALSE;
	dcb->fDtrControl = DTR_CONTROL_ENABLE;
	dcb->fDsrSensitivity = FALSE;
	dcb->fTXContinueOnXoff = TRUE;
	dcb->fOutX = FALSE;
	dcb->fInX = FALSE;
	dcb->fErrorChar = FALSE;
	dcb->fNull = FALSE;
	dcb->fRtsControl = rtscts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
	dcb->fAbortOnError = FALSE;
	dcb->ByteSize = 8;
	dcb->Parity = NOPARITY;
	dcb->StopBits = ONESTOPBIT;
}

serial_result open_serial_line(const char *path, serial_settings settings, serial_line **line)
{
	bool known = false;
	for (unsigned long r : rates)
		known = known || r == settings.baud;
	if (!known)
		return failed(serial_failure::rate_unknown, 0);
	char device[300];
	if (std::strlen(path) + 5 > sizeof device)
		return failed(serial_failure::cannot_open, ENAMETOOLONG);
	std::strcpy(device, is_bare_com_name(path) ? "\\\\.\\" : "");
	std::strcat(device, path);
	HANDLE handle = CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
	    0, nullptr);
	if (handle == INVALID_HANDLE_VALUE)
		return failed(serial_failure::cannot_open, last_system_error());
	DCB found = {};
	found.DCBlength = sizeof found;
	COMMTIMEOUTS found_timeouts;
	if (!GetCommState(handle, &found) || !GetCommTimeouts(handle, &found_timeouts)) {
		int error = last_system_error();
		CloseHandle(handle);
		return failed(serial_failure::not_serial, error);
	}
	the_line = {handle, found, found_timeouts};
	put_back = 1;
	SetConsoleCtrlHandler(on_console_event, TRUE);

	DCB raw = found;
	make_raw(&raw, settings.baud, settings.rtscts);
	// Reads wait up to 100 ms for a byte, and return it at once; writes
	// wait as long as it takes.
	COMMTIMEOUTS timeouts = {MAXDWORD, MAXDWORD, 100, 0, 0};
	DCB now = {};
	now.DCBlength = sizeof now;
	bool set = SetCommState(handle, &raw) && SetCommTimeouts(handle, &timeouts) &&
	    GetCommState(handle, &now) && now.BaudRate == raw.BaudRate && now.ByteSize == 8 &&
	    now.Parity == NOPARITY && now.StopBits == ONESTOPBIT && !now.fOutX && !now.fInX;
	if (!set) {
		int error = GetLastError() != 0 ? last_system_error() : 0;
		put_settings_back(true);
		SetConsoleCtrlHandler(on_console_event, FALSE);
		CloseHandle(handle);
		return failed(serial_failure::cannot_set, error);
	}
	PurgeComm(handle, PURGE_RXCLEAR);  // nothing from before the send is taken for an answer
	*line = &the_line;
	return {serial_failure::none, 0};
}

serial_result write_serial(serial_line *line, const unsigned char *data, std::size_t size)
{
	while (size != 0) {
		DWORD want = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size), written = 0;
		if (!WriteFile(line->handle, data, want, &written, nullptr) || written == 0)
			return failed(serial_failure::cannot_write, last_system_error());
		data += written;
		size -= written;
	}
	return {serial_failure::none, 0};
}

serial_result drain_serial(serial_line *line)
{
	if (!FlushFileBuffers(line->handle))
		return failed(serial_failure::cannot_drain, last_system_error());
	return {serial_failure::none, 0};
}

serial_result read_serial_byte(serial_line *line, unsigned long timeout_ms, int *byte)
{
	unsigned long long deadline = microseconds_now() + timeout_ms * 1000ull;
	*byte = -1;
	do {
		unsigned char b;
		DWORD n = 0;
		if (!ReadFile(line->handle, &b, 1, &n, nullptr))
			return failed(serial_failure::cannot_read, last_system_error());
		if (n == 1) {
			*byte = b;
			break;
		}
	} while (microseconds_now() < deadline);
	return {serial_failure::none, 0};
}

serial_result close_serial_line(serial_line *line, bool sent_whole)
{
	serial_result result = {serial_failure::none, 0};
	if (sent_whole)
		result = drain_serial(line);
	if (!put_settings_back(!sent_whole || result.failed != serial_failure::none) &&
	    result.failed == serial_failure::none)
		result = failed(serial_failure::cannot_restore, last_system_error());
	SetConsoleCtrlHandler(on_console_event, FALSE);
	if (!CloseHandle(line->handle) && result.failed == serial_failure::none)
		result = failed(serial_failure::cannot_write, last_system_error());
	return result;
}

unsigned long long microseconds_now()
{
	static LARGE_INTEGER frequency;
	if (frequency.QuadPart == 0)
		QueryPerformanceFrequency(&frequency);
	LARGE_INTEGER now;
	QueryPerformanceCounter(&now);
	unsigned long long ticks = static_cast<unsigned long long>(now.QuadPart);
	unsigned long long per_second = static_cast<unsigned long long>(frequency.QuadPart);
	return ticks / per_second * 1000000ull + ticks % per_second * 1000000ull / per_second;
}

// Sleep may wake a timer's tick late (up to 16 ms): it takes the pause to
// within 20 ms of its end, and the clock the rest.
void pause_microseconds(unsigned long long microseconds)
{
	unsigned long long until = microseconds_now() + microseconds;
	if (microseconds > 20000)
		Sleep(static_cast<DWORD>((microseconds - 20000) / 1000));
	while (microseconds_now() < until)
		Sleep(0);
}

bool is_terminal(std::FILE *stream)
{
	return _isatty(_fileno(stream)) != 0;
}
