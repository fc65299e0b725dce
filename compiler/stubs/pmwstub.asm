; Stub in front of MS-DOS extender images. It carries no extender loader:
; it says so and exits.
%define MESSAGE 'This program needs a DOS extender to run.'
%include "mzstub.inc"
