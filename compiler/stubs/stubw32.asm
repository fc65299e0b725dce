; Stub in front of Win32 programs and DLLs.
%define MESSAGE 'This program must be run under Win32.'
%include "mzstub.inc"
