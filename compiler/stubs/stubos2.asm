; Stub in front of OS/2 programs and DLLs.
%define MESSAGE 'This program must be run under OS/2.'
%include "mzstub.inc"
