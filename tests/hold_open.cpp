// For the Windows programs' suites: holds a file open, sharing it for
// reading only, as another program may, until standard input ends. Says
// "held" on standard output once it holds it.
#include <windows.h>

int main(int argc, char *argv[])
{
	if (argc != 2)
		return 2;
	HANDLE held = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	if (held == INVALID_HANDLE_VALUE)
		return 1;
	DWORD n;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &n, nullptr);
	char byte;
	while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &n, nullptr) && n > 0)
		;
	CloseHandle(held);
	return 0;
}
