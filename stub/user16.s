# user16: a library whose one export, UpdateLayeredWindow, accepts the nine
# arguments of the window manager's function of that name, ignores them and
# reports success. It links against nothing: no run time, no imports.
#
# Both routines are stdcall: the callee pops its arguments, and EBX, ESI,
# EDI and EBP survive the call.

        .text

# BOOL WINAPI DllEntryPoint(HINSTANCE, DWORD reason, LPVOID reserved)
# Nothing to set up or tear down for any reason; TRUE lets the load succeed.
        .globl  _DllEntryPoint@12
_DllEntryPoint@12:
        movl    $1, %eax
        ret     $12

# BOOL WINAPI UpdateLayeredWindow(HWND, HDC, POINT*, SIZE*, HDC, POINT*,
#                                 COLORREF, BLENDFUNCTION*, DWORD)
# The result is all ones rather than 1: callers test it as a BOOL, and any
# non-zero value there means success.
        .globl  _UpdateLayeredWindow@36
_UpdateLayeredWindow@36:
        pushl   %ebp
        movl    %esp, %ebp
        movl    $-1, %eax
        leave
        ret     $36
