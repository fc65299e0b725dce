{ SYSTEM: the run-time unit that every program and unit uses implicitly.
  The compiler puts the predefined types, the standard procedures and the
  run-time routine slots in front of what this source declares.  This
  version serves Win32 console programs: text output to the standard
  handles, Halt and RunError. }
unit SYSTEM;

{$SYSTEM}

interface

const
  MAXINT = 2147483647;
  MAXLONGINT = 2147483647;

type
  BOOLEAN = BYTEBOOL;
  INTEGER = LONGINT;
  CARDINAL = DWORD;

  TGUID = record
    D1: LONGINT;
    D2: WORD;
    D3: WORD;
    D4: array [0..7] of BYTE;
  end;

  IUNKNOWN = interface
    ['{00000000-0000-0000-C000-000000000046}']
    function QueryInterface(const IID: TGUID; var Obj): LONGINT; stdcall;
    function _AddRef: LONGINT; stdcall;
    function _Release: LONGINT; stdcall;
  end;

  { The bytes of a string: the length, then the characters. }
  TStrBytes = array [0..255] of CHAR;
  PStrBytes = ^TStrBytes;

  { Layout of a TEXT variable (366 bytes). }
  TTextRec = record
    Handle: LONGINT;
    Mode: LONGINT;
    Reserved: array [0..357] of BYTE;
  end;

{ Every slot binding opens its own section. }
const
  INPUT %BUILTIN 73 : TTextRec = (Handle: 0; Mode: 0);
const
  OUTPUT %BUILTIN 74 : TTextRec = (Handle: 0; Mode: 0);

const
  { Console flag (byte 0) and DLL flag (bytes 1 to 4), set by the linker. }
  STARTUP_FLAGS %BUILTIN 115 : array [0..4] of BYTE = (0, 0, 0, 0, 0);

var
  EXITCODE: LONGINT;
  INOUTRES: LONGINT;

procedure SYS_WRITELN_END(var f: TTextRec); %BUILTIN 1;
procedure SYS_WRITE_CHAR CONV [4] (var f: TTextRec; c: CHAR; w: LONGINT); %BUILTIN 2;
procedure SYS_WRITE_STRING CONV [4] (var f: TTextRec; s: PStrBytes; w: LONGINT); %BUILTIN 3;
procedure SYS_WRITE_INT CONV [4] (var f: TTextRec; v: LONGINT; w: LONGINT); %BUILTIN 4;
procedure SYS_WRITE_DWORD CONV [4] (var f: TTextRec; v: DWORD; w: LONGINT); %BUILTIN 5;
{ String copies: ESI the source, EDI the destination; #16 takes the
  maximum length on the stack. }
procedure SYS_STRING_COPY; %BUILTIN 16;
procedure SYS_STRING_COPY_255; %BUILTIN 80;
{ Concatenation into the 256-byte temporary at EDI: #13 copies the first
  string at ESI, #14 appends the next one, cut at 255 characters. }
procedure SYS_CONCAT_FIRST; %BUILTIN 13;
procedure SYS_CONCAT_NEXT; %BUILTIN 14;
function SYS_NEW(size: LONGINT): POINTER; %BUILTIN 18;
procedure SYS_DISPOSE(p: POINTER); %BUILTIN 19;
procedure SYS_IO_CHECK; %BUILTIN 51;
procedure SYS_RUNERROR(code: LONGINT); %BUILTIN 71;
procedure SYS_HALT(code: LONGINT); %BUILTIN 72;
procedure SYS_WRITE_PCHAR CONV [4] (var f: TTextRec; p: PCHAR; w: LONGINT); %BUILTIN 81;
procedure SYS_WRITE_BOOL CONV [4] (var f: TTextRec; b: BOOLEAN; w: LONGINT); %BUILTIN 82;

{ Called by name: a character array of n elements at p. }
procedure %SYS_WRITE_CHAR_ARRAY CONV [4] (var f: TTextRec; n: LONGINT; p: PCHAR; w: LONGINT);
procedure %SYS_WRITE_WCHAR_ARRAY CONV [4] (var f: TTextRec; n: LONGINT; p: PWCHAR; w: LONGINT);

{ Platform primitives, one include file per target (SYSWIN32.INC).  The
  functions return 0 or the I/O error number. }
function %OS_STD_HANDLE(n: LONGINT): LONGINT;
function %OS_WRITE(h: LONGINT; p: POINTER; n: LONGINT; var done: LONGINT): LONGINT;
function %OS_READ(h: LONGINT; p: POINTER; n: LONGINT; var done: LONGINT): LONGINT;
function %OS_OPEN(name: PCHAR; mode: LONGINT; var h: LONGINT): LONGINT;
function %OS_SEEK(h: LONGINT; pos: LONGINT; whence: LONGINT; var newpos: LONGINT): LONGINT;
function %OS_TRUNCATE(h: LONGINT): LONGINT;
function %OS_CLOSE(h: LONGINT): LONGINT;
function %OS_ERASE(name: PCHAR): LONGINT;
function %OS_RENAME(old: PCHAR; new: PCHAR): LONGINT;
procedure %OS_EXIT(code: LONGINT);
function %OS_ALLOC(size: LONGINT): POINTER;
procedure %OS_FREE(p: POINTER);
function %OS_COMMAND_LINE: PCHAR;
function %OS_TICKS: LONGINT;
procedure %OS_SET_TRAPS;

{ Reports run-time error code at address addr and ends the program; the
  target's trap handler calls it. }
procedure %RUN_ERROR_AT(code: LONGINT; addr: LONGINT);

{ Writes n bytes at p; a failed write sets I/O result 101. }
procedure %PUT_BYTES(var f: TTextRec; p: POINTER; n: LONGINT);
procedure %PUT_SPACES(var f: TTextRec; n: LONGINT);
{ Writes n characters at p, right-aligned in w columns. }
procedure %PUT_TEXT(var f: TTextRec; p: POINTER; n: LONGINT; w: LONGINT);
{ The decimal digits of v (taken as unsigned) behind an optional sign. }
procedure %PUT_NUMBER(var f: TTextRec; v: DWORD; negative: BOOLEAN; w: LONGINT);

implementation

{ The implementation is compiled as a phase of its own, which starts with
  '%' as an ordinary character again; the directive after the first token
  turns it back into a letter. }
const {$SYSTEM}
  TRUE_TEXT: array [0..3] of CHAR = 'TRUE';
  FALSE_TEXT: array [0..4] of CHAR = 'FALSE';
  RUNERROR_TEXT: array [0..13] of CHAR = 'Runtime error ';

{$IFDEF __WIN32__}
{$I SYSWIN32.INC}
{$ENDIF}
{$IFDEF __OS2__}
{$I SYSOS2.INC}
{$ENDIF}
{$IFDEF __DOS__}
{$I SYSDOS.INC}
{$ENDIF}

procedure %PUT_BYTES;
var
  done: LONGINT;
begin
  if n > 0 then
    if %OS_WRITE(f.Handle, p, n, done) <> 0 then
      INOUTRES := 101;
end;

procedure %PUT_SPACES;
var
  blanks: array [0..15] of CHAR;
  i: LONGINT;
begin
  for i := 0 to 15 do
    blanks[i] := ' ';
  while n > 16 do
  begin
    %PUT_BYTES(f, @blanks, 16);
    n := n - 16;
  end;
  %PUT_BYTES(f, @blanks, n);
end;

procedure SYS_WRITELN_END;
var
  crlf: array [0..1] of CHAR;
begin
  crlf[0] := #13;
  crlf[1] := #10;
  %PUT_BYTES(f, @crlf, 2);
end;

procedure SYS_WRITE_CHAR;
begin
  %PUT_SPACES(f, w - 1);
  %PUT_BYTES(f, @c, 1);
end;

procedure SYS_WRITE_STRING;
begin
  %PUT_SPACES(f, w - ORD(s^[0]));
  %PUT_BYTES(f, @s^[1], ORD(s^[0]));
end;

procedure %PUT_TEXT;
begin
  %PUT_SPACES(f, w - n);
  %PUT_BYTES(f, p, n);
end;

procedure %PUT_NUMBER;
var
  digits: array [0..11] of CHAR;
  i: LONGINT;
  c: CHAR;
begin
  i := 12;
  repeat
    i := i - 1;
    c := CHR(ORD('0') + v mod 10);
    digits[i] := c;
    v := v div 10;
  until v = 0;
  if negative then
  begin
    i := i - 1;
    digits[i] := '-';
  end;
  %PUT_SPACES(f, w - (12 - i));
  %PUT_BYTES(f, @digits[i], 12 - i);
end;

procedure SYS_WRITE_INT;
begin
  if v < 0 then
    %PUT_NUMBER(f, DWORD(-v), TRUE, w)
  else
    %PUT_NUMBER(f, v, FALSE, w);
end;

procedure SYS_WRITE_DWORD;
begin
  %PUT_NUMBER(f, v, FALSE, w);
end;

procedure SYS_WRITE_PCHAR;
var
  n: LONGINT;
  q: PCHAR;
begin
  n := 0;
  if p <> nil then
  begin
    q := p;
    while q^ <> #0 do
    begin
      n := n + 1;
      q := q + 1;
    end;
  end;
  %PUT_SPACES(f, w - n);
  %PUT_BYTES(f, p, n);
end;

procedure SYS_WRITE_BOOL;
begin
  if b then
    %PUT_TEXT(f, @TRUE_TEXT, 4, w)
  else
    %PUT_TEXT(f, @FALSE_TEXT, 5, w);
end;

procedure %SYS_WRITE_CHAR_ARRAY;
begin
  %PUT_TEXT(f, p, n, w);
end;

{ Wide characters are written as their low bytes. }
procedure %SYS_WRITE_WCHAR_ARRAY;
var
  c: CHAR;
begin
  %PUT_SPACES(f, w - n);
  while n > 0 do
  begin
    c := CHR(ORD(p^) and 255);
    %PUT_BYTES(f, @c, 1);
    p := p + 1;
    n := n - 1;
  end;
end;

procedure SYS_STRING_COPY; code;
asm
        PUSH    ECX
        XOR     ECX, ECX
        MOV     CL, [ESI]
        CMP     ECX, [ESP + 8]
        JBE     @short
        MOV     ECX, [ESP + 8]
@short:
        MOV     [EDI], CL
        INC     ESI
        INC     EDI
        CLD
        REP     MOVSB
        POP     ECX
        RET     4
end;

procedure SYS_STRING_COPY_255; code;
asm
        PUSH    ECX
        XOR     ECX, ECX
        MOV     CL, [ESI]
        INC     ECX
        CLD
        REP     MOVSB
        POP     ECX
        RET
end;

procedure SYS_CONCAT_FIRST; code;
asm
        PUSH    ECX
        XOR     ECX, ECX
        MOV     CL, [ESI]
        INC     ECX
        CLD
        REP     MOVSB
        POP     ECX
        RET
end;

procedure SYS_CONCAT_NEXT; code;
asm
        PUSH    EAX
        PUSH    ECX
        XOR     EAX, EAX
        MOV     AL, [EDI]
        XOR     ECX, ECX
        MOV     CL, [ESI]
        ADD     ECX, EAX
        CMP     ECX, 255
        JBE     @fits
        MOV     ECX, 255
@fits:
        MOV     [EDI], CL
        SUB     ECX, EAX
        LEA     EDI, [EDI + EAX + 1]
        INC     ESI
        CLD
        REP     MOVSB
        POP     ECX
        POP     EAX
        RET
end;

function SYS_NEW;
var
  p: POINTER;
begin
  p := %OS_ALLOC(size);
  if p = nil then
    SYS_RUNERROR(203);
  SYS_NEW := p;
end;

procedure SYS_DISPOSE;
begin
  if p <> nil then
    %OS_FREE(p);
end;

procedure SYS_HALT;
begin
  EXITCODE := code;
  %OS_EXIT(code);
end;

procedure %RUN_ERROR_AT;
begin
  SYS_RUNERROR(code);
end;

procedure SYS_RUNERROR;
begin
  %PUT_TEXT(OUTPUT, @RUNERROR_TEXT, 14, 0);
  SYS_WRITE_INT(OUTPUT, code, 0);
  SYS_WRITELN_END(OUTPUT);
  SYS_HALT(code);
end;

procedure SYS_IO_CHECK;
var
  code: LONGINT;
begin
  if INOUTRES <> 0 then
  begin
    code := INOUTRES;
    INOUTRES := 0;
    SYS_RUNERROR(code);
  end;
end;

begin
  INPUT.Handle := %OS_STD_HANDLE(0);
  OUTPUT.Handle := %OS_STD_HANDLE(1);
  %OS_SET_TRAPS;
  EXITCODE := 0;
  INOUTRES := 0;
end
POSTLUDE
begin
  { A program ends here; a DLL returns to the loader. }
  if STARTUP_FLAGS[1] = 0 then
    %OS_EXIT(EXITCODE);
end.
