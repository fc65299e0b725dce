{ SYSTEM: the run-time unit that every program and unit uses implicitly.
  The compiler puts the predefined types, the standard procedures and the
  run-time routine slots in front of what this source declares.  What
  touches the operating system is in the platform primitives of the
  target's include file; everything else is shared. }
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
  REAL = DOUBLE;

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
  TByteArray = array [0..$7FFFFFF] of BYTE;
  PByteArray = ^TByteArray;
  PLONGINT = ^LONGINT;

  { Layout of a TEXT variable (366 bytes). }
  TTextRec = record
    Handle: LONGINT;
    Mode: LONGINT;
    BufSize: LONGINT;
    Name: array [0..255] of CHAR;
    BufPos: LONGINT;
    BufEnd: LONGINT;
    BufPtr: PByteArray;
    Buffer: array [0..63] of BYTE;
    Reserved: array [0..21] of BYTE;
  end;

  { Layout of a typed or untyped FILE variable (286 bytes). }
  TFileRec = record
    Handle: LONGINT;
    Mode: LONGINT;
    RecSize: LONGINT;
    Name: array [0..255] of CHAR;
    Reserved: array [0..17] of BYTE;
  end;

  { A VARIANT: its kind (0 empty, 1 integer, 2 real, 3 boolean, 4 text at
    a wide-character pointer) and its value. }
  %VARIANT = record
    Kind: LONGINT;
    Filler: LONGINT;
    case LONGINT of
      0: (I: LONGINT);
      1: (D: DOUBLE);
      2: (P: PWCHAR);
  end;
  %PVariant = ^%VARIANT;

  PTextRec = ^TTextRec;
  PFileRec = ^TFileRec;

  %TExtendedRec = record
    Mantissa: array [0..7] of BYTE;
    SignExp: WORD;
  end;

  %TInt64Rec = record
    Lo: DWORD;
    Hi: LONGINT;
  end;

{ Every slot binding opens its own section. }
const
  %INPUT_REC %BUILTIN 73 : TTextRec = (Handle: 0; Mode: 0);
const
  %OUTPUT_REC %BUILTIN 74 : TTextRec = (Handle: 0; Mode: 0);

const
  { Console flag (byte 0) and DLL flag (bytes 1 to 4), set by the linker. }
  STARTUP_FLAGS %BUILTIN 115 : array [0..4] of BYTE = (0, 0, 0, 0, 0);

const
  FMCLOSED = $D7B0;
  FMINPUT = $D7B1;
  FMOUTPUT = $D7B2;
  FMINOUT = $D7B3;

var
  INPUT: TEXT absolute %INPUT_REC;
  OUTPUT: TEXT absolute %OUTPUT_REC;
  EXITCODE: LONGINT;
  INOUTRES: LONGINT;
  RANDSEED: LONGINT;
  FILEMODE: LONGINT;
  ERRORADDR: LONGINT;

{ ---- run-time routines called by number ---- }

procedure SYS_WRITELN_END(var f: TTextRec); %BUILTIN 1;
procedure SYS_WRITE_CHAR CONV [4] (var f: TTextRec; c: CHAR; w: LONGINT); %BUILTIN 2;
procedure SYS_WRITE_STRING CONV [4] (var f: TTextRec; s: PStrBytes; w: LONGINT); %BUILTIN 3;
procedure SYS_WRITE_INT CONV [4] (var f: TTextRec; v: LONGINT; w: LONGINT); %BUILTIN 4;
procedure SYS_WRITE_DWORD CONV [4] (var f: TTextRec; v: DWORD; w: LONGINT); %BUILTIN 5;
procedure SYS_WRITE_REAL CONV [4] (var f: TTextRec; var v: EXTENDED; w: LONGINT; d: LONGINT); %BUILTIN 6;
function SYS_STR_EQ: BOOLEAN; %BUILTIN 7;
function SYS_STR_NE: BOOLEAN; %BUILTIN 8;
function SYS_STR_LT: BOOLEAN; %BUILTIN 9;
function SYS_STR_LE: BOOLEAN; %BUILTIN 10;
function SYS_STR_GT: BOOLEAN; %BUILTIN 11;
function SYS_STR_GE: BOOLEAN; %BUILTIN 12;
{ Concatenation into the 256-byte temporary at EDI: #13 copies the first
  string at ESI, #14 appends the next one, cut at 255 characters. }
procedure SYS_CONCAT_FIRST; %BUILTIN 13;
procedure SYS_CONCAT_NEXT; %BUILTIN 14;
procedure SYS_CHARS_TO_STRING; %BUILTIN 15;
{ String copies: ESI the source, EDI the destination; #16 takes the
  maximum length on the stack. }
procedure SYS_STRING_COPY; %BUILTIN 16;
procedure SYS_OBJECT_COPY; %BUILTIN 17;
function SYS_NEW(size: LONGINT): POINTER; %BUILTIN 18;
procedure SYS_DISPOSE(p: POINTER); %BUILTIN 19;
procedure SYS_RANGE_CHECK; %BUILTIN 20;
procedure SYS_LOAD_REAL48; %BUILTIN 21;
procedure SYS_STORE_REAL48; %BUILTIN 22;
procedure SYS_TRUNC; %BUILTIN 23;
procedure SYS_PROC_ADDRESS; %BUILTIN 24;
procedure SYS_STACK_CHECK; %BUILTIN 25;
procedure SYS_SET_CONVERT; %BUILTIN 26;
procedure SYS_SET_CONSTRUCT; %BUILTIN 27;
procedure SYS_SET_IN; %BUILTIN 28;
procedure SYS_SET_INCLUDE; %BUILTIN 29;
procedure SYS_SET_EXCLUDE; %BUILTIN 30;
procedure SYS_SET_ADD; %BUILTIN 31;
procedure SYS_SET_SUB; %BUILTIN 32;
procedure SYS_SET_MUL; %BUILTIN 33;
procedure SYS_SET_EQ; %BUILTIN 34;
procedure SYS_SET_EQ_APART; %BUILTIN 35;
procedure SYS_SET_NE; %BUILTIN 36;
procedure SYS_SET_NE_APART; %BUILTIN 37;
procedure SYS_SET_LE; %BUILTIN 38;
procedure SYS_VAL_INT_REG; %BUILTIN 39;
procedure SYS_VAL_REAL_REG; %BUILTIN 40;
procedure SYS_RESET_FILE(var f: TFileRec; size: LONGINT); %BUILTIN 41;
procedure SYS_APPEND_FILE(var f: TFileRec; size: LONGINT); %BUILTIN 42;
procedure SYS_REWRITE_FILE(var f: TFileRec; size: LONGINT); %BUILTIN 43;
procedure SYS_RESET_TEXT(var f: TTextRec); %BUILTIN 44;
procedure SYS_APPEND_TEXT(var f: TTextRec); %BUILTIN 45;
procedure SYS_REWRITE_TEXT(var f: TTextRec); %BUILTIN 46;
procedure SYS_RESET_FILEOF(var f: TFileRec; size: LONGINT); %BUILTIN 47;
procedure SYS_APPEND_FILEOF(var f: TFileRec; size: LONGINT); %BUILTIN 48;
procedure SYS_REWRITE_FILEOF(var f: TFileRec; size: LONGINT); %BUILTIN 49;
procedure SYS_CLOSE(var f: TFileRec); %BUILTIN 50;
procedure SYS_IO_CHECK; %BUILTIN 51;
procedure SYS_READ_FILEOF(var f: TFileRec; p: PByteArray); %BUILTIN 52;
procedure SYS_WRITE_FILEOF(var f: TFileRec; p: PByteArray); %BUILTIN 53;
function SYS_BLOCKREAD(var f: TFileRec; p: PByteArray; count: LONGINT; given: LONGINT): LONGINT; %BUILTIN 54;
function SYS_BLOCKWRITE(var f: TFileRec; p: PByteArray; count: LONGINT; given: LONGINT): LONGINT; %BUILTIN 55;
function SYS_FILEPOS(var f: TFileRec): LONGINT; %BUILTIN 56;
function SYS_FILESIZE(var f: TFileRec): LONGINT; %BUILTIN 57;
procedure SYS_SEEK(var f: TFileRec; pos: LONGINT); %BUILTIN 58;
procedure SYS_TRUNCATE(var f: TFileRec); %BUILTIN 59;
procedure SYS_ASSIGN(var f: TFileRec; name: PStrBytes); %BUILTIN 60;
procedure SYS_READ_STRING CONV [4] (var f: TTextRec; maxlen: LONGINT; s: PStrBytes); %BUILTIN 61;
function SYS_READ_CHAR CONV [4] (var f: TTextRec): CHAR; %BUILTIN 62;
function SYS_READ_INT CONV [4] (var f: TTextRec): LONGINT; %BUILTIN 63;
function SYS_READ_DWORD CONV [4] (var f: TTextRec): DWORD; %BUILTIN 64;
procedure SYS_READLN_END(var f: TTextRec); %BUILTIN 65;
procedure SYS_READ_REAL48 CONV [4] (var f: TTextRec; p: PByteArray); %BUILTIN 66;
function SYS_EOF_FILE(var f: TFileRec): BOOLEAN; %BUILTIN 67;
function SYS_EOF_TEXT(var f: TTextRec): BOOLEAN; %BUILTIN 68;
function SYS_EOLN(var f: TTextRec): BOOLEAN; %BUILTIN 69;
procedure SYS_NO_DYNAMIC_METHOD; %BUILTIN 70;
procedure SYS_RUNERROR(code: LONGINT); %BUILTIN 71;
procedure SYS_HALT(code: LONGINT); %BUILTIN 72;
procedure SYS_OPEN_ARRAY_ASSIGN(dhigh: LONGINT; dst: PByteArray; shigh: LONGINT; src: PByteArray; esize: LONGINT); %BUILTIN 75;
procedure SYS_OPEN_ARRAY_COPY; %BUILTIN 76;
procedure SYS_OPEN_ARRAY_INDEX; %BUILTIN 77;
procedure SYS_OPEN_STRING_INDEX; %BUILTIN 78;
procedure SYS_CALL16; %BUILTIN 79;
procedure SYS_STRING_COPY_255; %BUILTIN 80;
procedure SYS_WRITE_PCHAR CONV [4] (var f: TTextRec; p: PCHAR; w: LONGINT); %BUILTIN 81;
procedure SYS_WRITE_BOOL CONV [4] (var f: TTextRec; b: BOOLEAN; w: LONGINT); %BUILTIN 82;
procedure SYS_NEW_OBJECT_AT; %BUILTIN 83;
procedure SYS_NEW_OBJECT; %BUILTIN 84;
procedure SYS_STR_CHAR CONV [5] (maxlen: LONGINT; s: PStrBytes; c: CHAR; w: LONGINT); %BUILTIN 85;
procedure SYS_STR_PCHAR CONV [5] (maxlen: LONGINT; s: PStrBytes; p: PCHAR; w: LONGINT); %BUILTIN 86;
procedure SYS_STR_STRING CONV [5] (maxlen: LONGINT; s: PStrBytes; t: PStrBytes; w: LONGINT); %BUILTIN 87;
procedure SYS_STR_INT CONV [5] (maxlen: LONGINT; s: PStrBytes; v: LONGINT; w: LONGINT); %BUILTIN 88;
procedure SYS_STR_DWORD CONV [5] (maxlen: LONGINT; s: PStrBytes; v: DWORD; w: LONGINT); %BUILTIN 89;
procedure SYS_STR_REAL CONV [5] (maxlen: LONGINT; s: PStrBytes; var v: DOUBLE; w: LONGINT; d: LONGINT); %BUILTIN 90;
procedure SYS_STR_BOOL CONV [5] (maxlen: LONGINT; s: PStrBytes; b: BOOLEAN; w: LONGINT); %BUILTIN 91;
procedure SYS_SETTEXTBUF(var f: TTextRec; p: PByteArray; size: LONGINT); %BUILTIN 92;
procedure SYS_READ_SINGLE CONV [4] (var f: TTextRec; var v: SINGLE); %BUILTIN 93;
procedure SYS_READ_DOUBLE CONV [4] (var f: TTextRec; var v: DOUBLE); %BUILTIN 94;
procedure SYS_READ_EXTENDED CONV [4] (var f: TTextRec; var v: EXTENDED); %BUILTIN 95;
function SYS_RANDOM_REAL: EXTENDED; %BUILTIN 96;
function SYS_RANDOM_INT(n: LONGINT): LONGINT; %BUILTIN 97;
function SYS_SEEKEOLN(var f: TEXT): BOOLEAN; %BUILTIN 98;
function SYS_SEEKEOF(var f: TEXT): BOOLEAN; %BUILTIN 99;
procedure SYS_OPEN_ARRAY_SIZE; %BUILTIN 100;
procedure SYS_OPEN_ARRAYN_ASSIGN; %BUILTIN 101;
procedure SYS_OPEN_ARRAYN_ASSIGN_CHECKED; %BUILTIN 102;
procedure SYS_OPEN_ELEMENT_1; %BUILTIN 103;
procedure SYS_OPEN_ELEMENT_1_CHECKED; %BUILTIN 104;
procedure SYS_OPEN_ELEMENT_2; %BUILTIN 105;
procedure SYS_OPEN_ELEMENT_2_CHECKED; %BUILTIN 106;
procedure SYS_OPEN_ELEMENT_N; %BUILTIN 107;
procedure SYS_OPEN_ELEMENT_N_CHECKED; %BUILTIN 108;
procedure SYS_OPEN_ARRAYN_COPY; %BUILTIN 109;
procedure SYS_OPEN_SUBARRAY; %BUILTIN 110;
procedure SYS_OPEN_SUBARRAY_CHECKED; %BUILTIN 111;
procedure SYS_INTERRUPT_ENTRY; %BUILTIN 113;
procedure SYS_INTERRUPT_EXIT; %BUILTIN 114;
procedure SYS_WRITE_PWCHAR CONV [4] (var f: TTextRec; p: PWCHAR; w: LONGINT); %BUILTIN 120;
procedure SYS_STR_PWCHAR CONV [5] (maxlen: LONGINT; s: PStrBytes; p: PWCHAR; w: LONGINT); %BUILTIN 121;

{ ---- routines called by name ---- }

procedure %SYS_WRITE_CHAR_ARRAY CONV [4] (var f: TTextRec; n: LONGINT; p: PCHAR; w: LONGINT);
procedure %SYS_WRITE_WCHAR_ARRAY CONV [4] (var f: TTextRec; n: LONGINT; p: PWCHAR; w: LONGINT);
procedure %SYS_STR_CHAR_ARRAY CONV [5] (maxlen: LONGINT; s: PStrBytes; high: LONGINT; p: PCHAR; w: LONGINT);
procedure %SYS_STR_WCHAR_ARRAY CONV [5] (maxlen: LONGINT; s: PStrBytes; high: LONGINT; p: PWCHAR; w: LONGINT);
procedure %SYS_STR_INT64 CONV [5] (maxlen: LONGINT; s: PStrBytes; var v: INT64; w: LONGINT);
procedure %READ_CHAR_ARRAY CONV [4] (var f: TTextRec; n: LONGINT; p: PCHAR);
procedure %READ_WCHAR_ARRAY CONV [4] (var f: TTextRec; n: LONGINT; p: PWCHAR);
procedure %READ_OPEN_CHAR_ARRAY CONV [4] (var f: TTextRec; high: LONGINT; p: PCHAR);
procedure %READ_OPEN_WCHAR_ARRAY CONV [4] (var f: TTextRec; high: LONGINT; p: PWCHAR);
function %SYS_VAL_INT(s: STRING; var code): LONGINT;
function %SYS_VAL_REAL(s: STRING; var code): EXTENDED;
function %SYS_VAL_INT64(const s: STRING; var code): INT64;
procedure %ASSERT(cond: LONGBOOL; const name: STRING; line: DWORD);

function %LONGINT_TO_INT64(v: LONGINT): INT64;
function %DWORD_TO_INT64(v: DWORD): INT64;
function %INT64_TO_LONGINT(v: INT64): LONGINT;
function %INT64_TO_DWORD(v: INT64): DWORD;
function %INT64_TO_DOUBLE(v: INT64): DOUBLE;
function %INT64_ADD(a: INT64; b: INT64): INT64;
function %INT64_SUB(a: INT64; b: INT64): INT64;
function %INT64_MUL(a: INT64; b: INT64): INT64;
function %INT64_DIV(a: INT64; b: INT64): INT64;
function %INT64_MOD(a: INT64; b: INT64): INT64;
function %INT64_AND(a: INT64; b: INT64): INT64;
function %INT64_OR(a: INT64; b: INT64): INT64;
function %INT64_XOR(a: INT64; b: INT64): INT64;
function %INT64_SHL(a: INT64; n: LONGINT): INT64;
function %INT64_SHR(a: INT64; n: LONGINT): INT64;
function %INT64_NEG(a: INT64): INT64;
function %INT64_NOT(a: INT64): INT64;
function %INT64_ABS(a: INT64): INT64;
function %INT64_EQ(a: INT64; b: INT64): BOOLEAN;
function %INT64_NE(a: INT64; b: INT64): BOOLEAN;
function %INT64_LT(a: INT64; b: INT64): BOOLEAN;
function %INT64_LE(a: INT64; b: INT64): BOOLEAN;
function %INT64_GT(a: INT64; b: INT64): BOOLEAN;
function %INT64_GE(a: INT64; b: INT64): BOOLEAN;

function %LONGINT_TO_VARIANT(v: LONGINT): VARIANT;
function %DWORD_TO_VARIANT(v: DWORD): VARIANT;
function %INT64_TO_VARIANT(v: INT64): VARIANT;
function %BOOLEAN_TO_VARIANT(v: BOOLEAN): VARIANT;
function %DOUBLE_TO_VARIANT(v: DOUBLE): VARIANT;
function %PWCHAR_TO_VARIANT(v: PWCHAR): VARIANT;
function %VARIANT_TO_LONGINT(v: VARIANT): LONGINT;
function %VARIANT_TO_DWORD(v: VARIANT): DWORD;
function %VARIANT_TO_BOOLEAN(v: VARIANT): BOOLEAN;
function %VARIANT_TO_DOUBLE(v: VARIANT): DOUBLE;
function %VARIANT_TO_PWCHAR(v: VARIANT): PWCHAR;
function %VARIANT_ADD(a: VARIANT; b: VARIANT): VARIANT;
function %VARIANT_SUB(a: VARIANT; b: VARIANT): VARIANT;
function %VARIANT_MUL(a: VARIANT; b: VARIANT): VARIANT;
function %VARIANT_FDIV(a: VARIANT; b: VARIANT): VARIANT;
function %VARIANT_DIV(a: VARIANT; b: VARIANT): VARIANT;
function %VARIANT_MOD(a: VARIANT; b: VARIANT): VARIANT;
function %VARIANT_SHL(a: VARIANT; b: VARIANT): VARIANT;
function %VARIANT_SHR(a: VARIANT; b: VARIANT): VARIANT;
function %VARIANT_NOT(a: VARIANT): VARIANT;
function %VARIANT_EQ(a: VARIANT; b: VARIANT): BOOLEAN;
function %VARIANT_NE(a: VARIANT; b: VARIANT): BOOLEAN;
function %VARIANT_LT(a: VARIANT; b: VARIANT): BOOLEAN;
function %VARIANT_LE(a: VARIANT; b: VARIANT): BOOLEAN;
function %VARIANT_GT(a: VARIANT; b: VARIANT): BOOLEAN;
function %VARIANT_GE(a: VARIANT; b: VARIANT): BOOLEAN;
procedure %SYS_WRITE_VARIANT CONV [4] (var f: TTextRec; var v: VARIANT; w: LONGINT);
procedure %SYS_STR_VARIANT CONV [5] (maxlen: LONGINT; s: PStrBytes; var v: VARIANT; w: LONGINT);

{ Write and Read of 64-bit integers go through the user-writer hooks. }
procedure __WRITER(var f: TEXT; v: INT64; w: LONGINT);
procedure __READER(var f: TEXT; var v: INT64);

{ ---- the standard library ---- }

function ODD(n: LONGINT): BOOLEAN;
function COPY(const s: STRING; index: LONGINT; count: LONGINT): STRING;
function POS(const sub: STRING; const s: STRING): LONGINT;
procedure INSERT(const src: STRING; var s: OPEN_STRING; index: LONGINT);
procedure DELETE(var s: OPEN_STRING; index: LONGINT; count: LONGINT);
function UPCASE(c: CHAR): CHAR;
function LOWERCASE(const s: STRING): STRING;
function UPPERCASE(const s: STRING): STRING;
function IORESULT: LONGINT;
procedure ERASE(var f);
procedure RENAME(var f; const newname: STRING);
procedure FLUSH(var f: TEXT);
function PARAMCOUNT: LONGINT;
function PARAMSTR(n: LONGINT): STRING;
procedure RANDOMIZE;
procedure GETMEM(var p; size: LONGINT);
procedure FREEMEM(var p; size: LONGINT);
function MAXAVAIL: LONGINT;
function MEMAVAIL: LONGINT;
procedure MOVE(var src; var dst; count: LONGINT);
function SIN(x: EXTENDED): EXTENDED;
function COS(x: EXTENDED): EXTENDED;
function ARCTAN(x: EXTENDED): EXTENDED;
function SQRT(x: EXTENDED): EXTENDED;
function LN(x: EXTENDED): EXTENDED;
function EXP(x: EXTENDED): EXTENDED;
function INT(x: EXTENDED): EXTENDED;
function FRAC(x: EXTENDED): EXTENDED;
function PI: EXTENDED;
function HI(n: LONGINT): BYTE;
function LO(n: LONGINT): BYTE;
function SWAP(n: WORD): WORD;

{ ---- platform primitives ----
  One include file per target (SYSWIN32.INC).  The functions return 0 or
  the I/O error number. }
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

{ Reports run-time error code at address addr, runs the finalisation parts
  and ends the program; the target's trap handler calls it. }
procedure %RUN_ERROR_AT(code: LONGINT; addr: LONGINT);

{ Helpers of the routines above. }
procedure %PUT_BYTES(var f: TTextRec; p: POINTER; n: LONGINT);
procedure %PUT_SPACES(var f: TTextRec; n: LONGINT);
procedure %PUT_TEXT(var f: TTextRec; p: POINTER; n: LONGINT; w: LONGINT);
procedure %FLUSH_TEXT(var f: TTextRec);
procedure %APPEND_TEXT(maxlen: LONGINT; s: PStrBytes; p: PByteArray; n: LONGINT; w: LONGINT);
procedure %REAL_TEXT(v: EXTENDED; w: LONGINT; d: LONGINT; var t: STRING);
procedure %INT64_TEXT(v: INT64; var t: STRING);
function %CALLER: LONGINT;
procedure %ERROR_HERE(code: LONGINT; addr: LONGINT);
procedure %SET_ARITH(op: LONGINT; dst: PByteArray; a: PByteArray; b: PByteArray; desc: DWORD);
function %SET_EQUAL(x: PByteArray; y: PByteArray; desc: DWORD; apart: LONGINT): BOOLEAN;
function %SET_SUBSET(first: PByteArray; second: PByteArray; desc: DWORD): BOOLEAN;
procedure %SET_CONVERT(dst: PByteArray; src: PByteArray; desc: DWORD);
procedure %SET_CONSTRUCT(dst: PByteArray; args: PByteArray);
function %STR_COMPARE(a: PStrBytes; b: PStrBytes): LONGINT;
function %NEW_OBJECT_ALLOC(r: PByteArray; offset: LONGINT): POINTER;
function %NEW_OBJECT_DONE(ok: LONGINT): POINTER;
function %VAL_INT_TEXT(s: PStrBytes; var code: LONGINT): LONGINT;
function %VAL_REAL_TEXT(s: PStrBytes; var code: LONGINT): EXTENDED;
procedure %OPEN_ARRAY_COPY(slot: PByteArray; esize: LONGINT);

implementation

{ The implementation is compiled as a phase of its own, which starts with
  '%' as an ordinary character again; the directive after the first token
  turns it back into a letter. }
const {$SYSTEM}
  TRUE_TEXT: array [0..3] of CHAR = 'TRUE';
  FALSE_TEXT: array [0..4] of CHAR = 'FALSE';
  HEX_DIGITS: array [0..15] of CHAR = '0123456789ABCDEF';

{ The platform primitives of the target; Win32 when no target symbol is
  defined. }
{$IFDEF __OS2__}
{$I SYSOS2.INC}
{$ELSE}
{$IFDEF __DOS__}
{$I SYSDOS.INC}
{$ELSE}
{$I SYSWIN32.INC}
{$ENDIF}
{$ENDIF}

var
  %NEW_DEPTH: LONGINT;
  %NEW_STACK: array [0..255] of LONGINT;
  %NEW_RETURN: LONGINT;
  %BOTTOM_FRAME: LONGINT;
  %IN_ERROR: LONGINT;
  %FPU_CONTROL: WORD;
  %SET_ARGS: LONGINT;
  %AT_TRAP: LONGINT;
  %MT: array [0..623] of DWORD;
  %MT_INDEX: LONGINT;
  %MT_SEED: LONGINT;

{ ---- text output ---- }

procedure %FLUSH_TEXT;
var
  done: LONGINT;
begin
  if (f.Mode = FMOUTPUT) and (f.BufPos > 0) then
  begin
    if %OS_WRITE(f.Handle, f.BufPtr, f.BufPos, done) <> 0 then
      INOUTRES := 101;
    f.BufPos := 0;
  end;
end;

{ Appends n bytes at p to the buffer of f. }
procedure %PUT_BYTES;
var
  q: PByteArray;
  k, i: LONGINT;
begin
  if INOUTRES <> 0 then
    Exit;
  if f.Mode <> FMOUTPUT then
  begin
    if f.Mode = FMINPUT then
      INOUTRES := 105
    else
      INOUTRES := 103;
    Exit;
  end;
  q := p;
  while n > 0 do
  begin
    k := f.BufSize - f.BufPos;
    if k > n then
      k := n;
    for i := 0 to k - 1 do
      f.BufPtr^[f.BufPos + i] := q^[i];
    f.BufPos := f.BufPos + k;
    q := PByteArray(LONGINT(q) + k);
    n := n - k;
    if f.BufPos >= f.BufSize then
      %FLUSH_TEXT(f);
  end;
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
  if n > 0 then
    %PUT_BYTES(f, @blanks, n);
end;

procedure %PUT_TEXT;
begin
  %PUT_SPACES(f, w - n);
  %PUT_BYTES(f, p, n);
end;

procedure SYS_WRITELN_END;
var
  crlf: array [0..1] of CHAR;
begin
  crlf[0] := #13;
  crlf[1] := #10;
  %PUT_BYTES(f, @crlf, 2);
  if @f = @%OUTPUT_REC then
    %FLUSH_TEXT(f);
end;

procedure SYS_WRITE_CHAR;
begin
  %PUT_SPACES(f, w - 1);
  %PUT_BYTES(f, @c, 1);
end;

procedure SYS_WRITE_STRING;
begin
  %PUT_TEXT(f, @s^[1], ORD(s^[0]), w);
end;

{ The decimal digits of v (taken as unsigned) behind an optional sign. }
procedure %NUMBER_TEXT(v: DWORD; negative: BOOLEAN; var t: STRING);
var
  digits: array [0..11] of CHAR;
  i, j: LONGINT;
begin
  i := 12;
  repeat
    i := i - 1;
    digits[i] := CHR(ORD('0') + v mod 10);
    v := v div 10;
  until v = 0;
  if negative then
  begin
    i := i - 1;
    digits[i] := '-';
  end;
  t[0] := CHR(12 - i);
  for j := 1 to 12 - i do
    t[j] := digits[i + j - 1];
end;

procedure %INT_TEXT(v: LONGINT; var t: STRING);
begin
  if v < 0 then
    %NUMBER_TEXT(DWORD(-v), TRUE, t)
  else
    %NUMBER_TEXT(v, FALSE, t);
end;

procedure SYS_WRITE_INT;
var
  t: STRING[15];
begin
  %INT_TEXT(v, t);
  %PUT_TEXT(f, @t[1], LENGTH(t), w);
end;

procedure SYS_WRITE_DWORD;
var
  t: STRING[15];
begin
  %NUMBER_TEXT(v, FALSE, t);
  %PUT_TEXT(f, @t[1], LENGTH(t), w);
end;

procedure SYS_WRITE_REAL;
var
  t: STRING;
  x: DOUBLE;
begin
  { written in the forms of DOUBLE, the type of REAL }
  x := v;
  %REAL_TEXT(x, w, d, t);
  %PUT_TEXT(f, @t[1], LENGTH(t), w);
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
  %PUT_TEXT(f, p, n, w);
end;

procedure SYS_WRITE_PWCHAR;
var
  c: CHAR;
  n: LONGINT;
  q: PWCHAR;
begin
  n := 0;
  q := p;
  if q <> nil then
    while ORD(q^) <> 0 do
    begin
      n := n + 1;
      q := q + 1;
    end;
  %PUT_SPACES(f, w - n);
  while n > 0 do
  begin
    c := CHR(ORD(p^) and 255);
    %PUT_BYTES(f, @c, 1);
    p := p + 1;
    n := n - 1;
  end;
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

procedure __WRITER;
var
  t: STRING[31];
begin
  %INT64_TEXT(v, t);
  %PUT_TEXT(PTextRec(@f)^, @t[1], LENGTH(t), w);
end;

{ ---- STR ---- }

{ Appends n bytes at p, right-aligned in w columns, to s (at most maxlen
  characters). }
procedure %APPEND_TEXT;
var
  len, i: LONGINT;
begin
  len := ORD(s^[0]);
  while (w > n) and (len < maxlen) do
  begin
    len := len + 1;
    s^[len] := ' ';
    w := w - 1;
  end;
  i := 0;
  while (i < n) and (len < maxlen) do
  begin
    len := len + 1;
    s^[len] := CHR(p^[i]);
    i := i + 1;
  end;
  s^[0] := CHR(len);
end;

procedure SYS_STR_CHAR;
begin
  %APPEND_TEXT(maxlen, s, @c, 1, w);
end;

procedure SYS_STR_PCHAR;
var
  n: LONGINT;
begin
  n := 0;
  if p <> nil then
    while p[n] <> #0 do
      n := n + 1;
  %APPEND_TEXT(maxlen, s, PByteArray(p), n, w);
end;

procedure SYS_STR_PWCHAR;
var
  t: STRING;
  n: LONGINT;
begin
  n := 0;
  if p <> nil then
    while (ORD(p^) <> 0) and (n < 255) do
    begin
      n := n + 1;
      t[n] := CHR(ORD(p^) and 255);
      p := p + 1;
    end;
  %APPEND_TEXT(maxlen, s, @t[1], n, w);
end;

procedure SYS_STR_STRING;
begin
  %APPEND_TEXT(maxlen, s, @t^[1], ORD(t^[0]), w);
end;

procedure SYS_STR_INT;
var
  t: STRING[15];
begin
  %INT_TEXT(v, t);
  %APPEND_TEXT(maxlen, s, @t[1], LENGTH(t), w);
end;

procedure SYS_STR_DWORD;
var
  t: STRING[15];
begin
  %NUMBER_TEXT(v, FALSE, t);
  %APPEND_TEXT(maxlen, s, @t[1], LENGTH(t), w);
end;

procedure SYS_STR_REAL;
var
  t: STRING;
begin
  %REAL_TEXT(v, w, d, t);
  %APPEND_TEXT(maxlen, s, @t[1], LENGTH(t), w);
end;

procedure SYS_STR_BOOL;
begin
  if b then
    %APPEND_TEXT(maxlen, s, @TRUE_TEXT, 4, w)
  else
    %APPEND_TEXT(maxlen, s, @FALSE_TEXT, 5, w);
end;

procedure %SYS_STR_CHAR_ARRAY;
begin
  %APPEND_TEXT(maxlen, s, PByteArray(p), high + 1, w);
end;

procedure %SYS_STR_WCHAR_ARRAY;
var
  t: STRING;
  n: LONGINT;
begin
  n := 0;
  while (n <= high) and (n < 255) do
  begin
    n := n + 1;
    t[n] := CHR(ORD(p^) and 255);
    p := p + 1;
  end;
  %APPEND_TEXT(maxlen, s, @t[1], n, w);
end;

procedure %SYS_STR_INT64;
var
  t: STRING[31];
begin
  %INT64_TEXT(v, t);
  %APPEND_TEXT(maxlen, s, @t[1], LENGTH(t), w);
end;

{ ---- reals as text ---- }

{ Programs compute with 53-bit mantissas, as DOUBLE arithmetic does; the
  conversions between reals and text switch to 64 bits for exact digits,
  with the exceptions masked. The result is the control word to restore. }
function %FULL_PRECISION: WORD;
var
  cw, full: WORD;
begin
  asm
        FSTCW   cw
        MOV     AX, cw
        OR      AX, $033F
        MOV     full, AX
        FLDCW   full
  end;
  %FULL_PRECISION := cw;
end;

procedure %SET_PRECISION(cw: WORD);
begin
  asm
        FNCLEX
        FLDCW   cw
  end;
end;

{ The 17 significant decimal digits of x > 0 and its decimal exponent:
  x = 0.d1d2...d17 * 10^(e+1). }
procedure %REAL_DIGITS(x: EXTENDED; var digits: STRING; var e: LONGINT);
var
  cw: WORD;
  p: EXTENDED;
  k, i: LONGINT;
  hi, lo: LONGINT;
  y: EXTENDED;
begin
  cw := %FULL_PRECISION;
  e := TRUNC(LN(x) / LN(10.0));
  if x < 1.0 then
    e := e - 1;
  k := 16 - e;
  p := 1.0;
  for i := 1 to ABS(k) do
    p := p * 10.0;
  if k >= 0 then
    y := x * p
  else
    y := x / p;
  y := INT(y + 0.5);
  if y >= 1.0E17 then
  begin
    e := e + 1;
    y := INT(y / 10.0 + 0.5);
  end
  else if y < 1.0E16 then
  begin
    e := e - 1;
    if k + 1 >= 0 then
      y := INT(x * p * 10.0 + 0.5)
    else
      y := INT(x / (p / 10.0) + 0.5);
  end;
  hi := TRUNC(y / 1.0E9);
  lo := TRUNC(y - hi * 1.0E9);
  if lo >= 1000000000 then
  begin
    hi := hi + 1;
    lo := lo - 1000000000;
  end;
  if lo < 0 then
  begin
    hi := hi - 1;
    lo := lo + 1000000000;
  end;
  digits[0] := #17;
  for i := 8 downto 1 do
  begin
    digits[i] := CHR(ORD('0') + hi mod 10);
    hi := hi div 10;
  end;
  for i := 17 downto 9 do
  begin
    digits[i] := CHR(ORD('0') + lo mod 10);
    lo := lo div 10;
  end;
  %SET_PRECISION(cw);
end;

{ Rounds the digit string to n digits (n >= 0); a carry out of the first
  digit adds a leading 1 and raises e. }
procedure %ROUND_DIGITS(var digits: STRING; n: LONGINT; var e: LONGINT);
var
  i: LONGINT;
  up: BOOLEAN;
begin
  if n >= LENGTH(digits) then
    Exit;
  up := digits[n + 1] >= '5';
  digits[0] := CHR(n);
  i := n;
  while up and (i >= 1) do
  begin
    if digits[i] = '9' then
      digits[i] := '0'
    else
    begin
      digits[i] := CHR(ORD(digits[i]) + 1);
      up := FALSE;
    end;
    i := i - 1;
  end;
  if up then
  begin
    digits := '1' + digits;
    e := e + 1;
    if n > 0 then
      digits[0] := CHR(n);
  end;
end;

{ The forms of the peer: d < 0 gives the scientific form with the digits
  that the width leaves (at least one after the point, at most 16), d >= 0
  the fixed form with d decimals. }
procedure %REAL_TEXT;
var
  digits: STRING;
  e, n, i, k: LONGINT;
  negative: BOOLEAN;
  x: EXTENDED;
  ex: STRING[8];
begin
  if (%TExtendedRec(v).SignExp and $7FFF) = $7FFF then
  begin
    { infinities and NaNs }
    if (%TExtendedRec(v).Mantissa[7] = $80) and (%TExtendedRec(v).Mantissa[6] = 0) and
       (%TExtendedRec(v).Mantissa[0] = 0) then
    begin
      if (%TExtendedRec(v).SignExp and $8000) <> 0 then
        t := '-Inf'
      else
        t := '+Inf';
    end
    else
      t := 'Nan';
    Exit;
  end;
  negative := (%TExtendedRec(v).SignExp and $8000) <> 0;
  x := ABS(v);
  if x = 0.0 then
  begin
    digits := '00000000000000000';
    e := 0;
  end
  else
    %REAL_DIGITS(x, digits, e);
  t := '';
  if d < 0 then
  begin
    k := w - 8;
    if w = 22 then
      k := 16;
    if k < 1 then
      k := 1;
    if k > 16 then
      k := 16;
    %ROUND_DIGITS(digits, k + 1, e);
    if negative then
      t := '-'
    else
      t := ' ';
    t := t + digits[1] + '.' + COPY(digits, 2, k);
    %INT_TEXT(ABS(e), ex);
    while LENGTH(ex) < 3 do
      ex := '0' + ex;
    if e < 0 then
      t := t + 'E-' + ex
    else
      t := t + 'E+' + ex;
  end
  else
  begin
    if d > 200 then
      d := 200;
    { digits[1] stands for 10^e; keep the digits down to 10^-d }
    n := e + 1 + d;
    if n < 0 then
    begin
      digits := '';
      e := -d - 1;
    end
    else
      %ROUND_DIGITS(digits, n, e);
    while (LENGTH(digits) < e + 1 + d) and (LENGTH(digits) < 255) do
      digits := digits + '0';
    if negative then
      t := '-';
    if e < 0 then
    begin
      t := t + '0';
      if d > 0 then
      begin
        t := t + '.';
        for i := 1 to -e - 1 do
          if LENGTH(t) < 255 then
            t := t + '0';
        t := t + COPY(digits, 1, d + e + 1);
      end;
    end
    else
    begin
      t := t + COPY(digits, 1, e + 1);
      if d > 0 then
        t := t + '.' + COPY(digits, e + 2, d);
    end;
  end;
end;

{ ---- text input ---- }

{ The next character without taking it; #26 at the end of the input. }
function %PEEK_CHAR(var f: TTextRec; var c: CHAR): BOOLEAN;
var
  done: LONGINT;
begin
  %PEEK_CHAR := FALSE;
  c := #26;
  if INOUTRES <> 0 then
    Exit;
  if f.Mode <> FMINPUT then
  begin
    if f.Mode = FMOUTPUT then
      INOUTRES := 104
    else
      INOUTRES := 103;
    Exit;
  end;
  if f.BufPos >= f.BufEnd then
  begin
    if @f = @%INPUT_REC then
      %FLUSH_TEXT(%OUTPUT_REC);
    f.BufPos := 0;
    f.BufEnd := 0;
    if %OS_READ(f.Handle, f.BufPtr, f.BufSize, done) <> 0 then
    begin
      INOUTRES := 100;
      Exit;
    end;
    f.BufEnd := done;
    if done <= 0 then
      Exit;
  end;
  c := CHR(f.BufPtr^[f.BufPos]);
  %PEEK_CHAR := TRUE;
end;

function %NEXT_CHAR(var f: TTextRec): CHAR;
var
  c: CHAR;
begin
  if %PEEK_CHAR(f, c) then
    f.BufPos := f.BufPos + 1;
  %NEXT_CHAR := c;
end;

{ Skips blanks and line ends. }
procedure %SKIP_BLANKS(var f: TTextRec);
var
  c: CHAR;
begin
  while %PEEK_CHAR(f, c) and (c <= ' ') do
    f.BufPos := f.BufPos + 1;
end;

{ The next word (up to a blank or a line end), at most 63 characters. }
procedure %READ_WORD(var f: TTextRec; var t: STRING);
var
  c: CHAR;
begin
  %SKIP_BLANKS(f);
  t := '';
  while %PEEK_CHAR(f, c) and (c > ' ') and (LENGTH(t) < 63) do
  begin
    t := t + c;
    f.BufPos := f.BufPos + 1;
  end;
end;

function SYS_READ_CHAR;
var
  c: CHAR;
begin
  c := %NEXT_CHAR(f);
  SYS_READ_CHAR := c;
end;

function SYS_READ_INT;
var
  t: STRING[63];
  code: LONGINT;
  v: LONGINT;
begin
  %READ_WORD(f, t);
  v := 0;
  if INOUTRES = 0 then
  begin
    { nothing but blanks up to the end of the input reads as 0 }
    if LENGTH(t) > 0 then
      v := %VAL_INT_TEXT(@t, code)
    else
      code := 0;
    if code <> 0 then
      INOUTRES := 106;
  end;
  SYS_READ_INT := v;
end;

function SYS_READ_DWORD;
begin
  SYS_READ_DWORD := DWORD(SYS_READ_INT(f));
end;

function %READ_REAL(var f: TTextRec): EXTENDED;
var
  t: STRING[63];
  code: LONGINT;
  v: EXTENDED;
begin
  %READ_WORD(f, t);
  v := 0.0;
  if INOUTRES = 0 then
  begin
    if LENGTH(t) > 0 then
      v := %VAL_REAL_TEXT(@t, code)
    else
      code := 0;
    if code <> 0 then
      INOUTRES := 106;
  end;
  %READ_REAL := v;
end;

procedure SYS_READ_SINGLE;
begin
  v := %READ_REAL(f);
end;

procedure SYS_READ_DOUBLE;
begin
  v := %READ_REAL(f);
end;

procedure SYS_READ_EXTENDED;
begin
  v := %READ_REAL(f);
end;

procedure SYS_READ_REAL48;
var
  d: DOUBLE;
begin
  d := %READ_REAL(f);
  asm
        LEA     ESI, d
        MOV     EDI, p
        FLD     QWORD PTR [ESI]
        CALL    SYS_STORE_REAL48
  end;
end;

procedure __READER;
var
  t: STRING[63];
  code: LONGINT;
begin
  %READ_WORD(PTextRec(@f)^, t);
  if INOUTRES = 0 then
  begin
    v := %SYS_VAL_INT64(t, code);
    if LENGTH(t) = 0 then
      code := 0;
    if code <> 0 then
      INOUTRES := 106;
  end;
end;

{ Characters up to the line end (not taken), at most n. }
function %READ_CHARS(var f: TTextRec; p: PByteArray; n: LONGINT): LONGINT;
var
  c: CHAR;
  k: LONGINT;
begin
  k := 0;
  while (k < n) and %PEEK_CHAR(f, c) and (c <> #13) and (c <> #10) do
  begin
    p^[k] := ORD(c);
    k := k + 1;
    f.BufPos := f.BufPos + 1;
  end;
  %READ_CHARS := k;
end;

procedure SYS_READ_STRING;
begin
  if maxlen > 255 then
    maxlen := 255;
  s^[0] := CHR(%READ_CHARS(f, @s^[1], maxlen));
end;

procedure %READ_CHAR_ARRAY;
var
  k: LONGINT;
begin
  k := %READ_CHARS(f, PByteArray(p), n);
  while k < n do
  begin
    p[k] := ' ';
    k := k + 1;
  end;
end;

procedure %READ_OPEN_CHAR_ARRAY;
begin
  %READ_CHAR_ARRAY(f, high + 1, p);
end;

procedure %READ_WCHAR_ARRAY;
var
  t: STRING;
  k: LONGINT;
begin
  t[0] := CHR(%READ_CHARS(f, @t[1], n));
  for k := 1 to n do
  begin
    if k <= LENGTH(t) then
      p^ := WCHAR(ORD(t[k]))
    else
      p^ := WCHAR(32);
    p := p + 1;
  end;
end;

procedure %READ_OPEN_WCHAR_ARRAY;
begin
  %READ_WCHAR_ARRAY(f, high + 1, p);
end;

procedure SYS_READLN_END;
var
  c: CHAR;
begin
  while %PEEK_CHAR(f, c) do
  begin
    f.BufPos := f.BufPos + 1;
    if c = #10 then
      Exit;
  end;
end;

function SYS_EOF_TEXT;
var
  c: CHAR;
begin
  if f.Mode <> FMINPUT then
  begin
    SYS_EOF_TEXT := TRUE;
    Exit;
  end;
  SYS_EOF_TEXT := not %PEEK_CHAR(f, c) or (c = #26);
end;

function SYS_EOLN;
var
  c: CHAR;
begin
  if not %PEEK_CHAR(f, c) then
    SYS_EOLN := TRUE
  else
    SYS_EOLN := (c = #13) or (c = #10) or (c = #26);
end;

function SYS_SEEKEOLN;
var
  c: CHAR;
  t: ^TTextRec;
begin
  t := @f;
  while %PEEK_CHAR(t^, c) and ((c = ' ') or (c = #9)) do
    t^.BufPos := t^.BufPos + 1;
  SYS_SEEKEOLN := SYS_EOLN(t^);
end;

function SYS_SEEKEOF;
var
  t: ^TTextRec;
begin
  t := @f;
  %SKIP_BLANKS(t^);
  SYS_SEEKEOF := SYS_EOF_TEXT(t^);
end;

{ ---- files ---- }

procedure SYS_ASSIGN;
var
  i, n: LONGINT;
begin
  n := ORD(name^[0]);
  for i := 1 to n do
    f.Name[i - 1] := name^[i];
  f.Name[n] := #0;
  f.Handle := -1;
  f.Mode := FMCLOSED;
  PTextRec(@f)^.BufPos := 0;
  PTextRec(@f)^.BufEnd := 0;
end;

{ Opens the file named in f: mode 0 reads, 1 creates, 2 reads and writes;
  an empty name is the standard input or output. }
function %OPEN(var f: TFileRec; mode: LONGINT): BOOLEAN;
var
  r: LONGINT;
begin
  %OPEN := FALSE;
  if INOUTRES <> 0 then
    Exit;
  if (f.Mode = FMINPUT) or (f.Mode = FMOUTPUT) or (f.Mode = FMINOUT) then
    SYS_CLOSE(f);
  if f.Name[0] = #0 then
  begin
    if mode = 0 then
      f.Handle := %OS_STD_HANDLE(0)
    else
      f.Handle := %OS_STD_HANDLE(1);
    %OPEN := TRUE;
    Exit;
  end;
  r := %OS_OPEN(@f.Name, mode, f.Handle);
  if r <> 0 then
  begin
    INOUTRES := r;
    f.Mode := FMCLOSED;
    Exit;
  end;
  %OPEN := TRUE;
end;

procedure %TEXT_OPENED(var f: TTextRec; mode: LONGINT);
begin
  f.Mode := mode;
  if (f.BufPtr = nil) or (f.BufSize <= 0) then
  begin
    f.BufPtr := @f.Buffer;
    f.BufSize := 64;
  end;
  f.BufPos := 0;
  f.BufEnd := 0;
end;

procedure SYS_RESET_TEXT;
begin
  if %OPEN(PFileRec(@f)^, 0) then
    %TEXT_OPENED(f, FMINPUT);
end;

procedure SYS_REWRITE_TEXT;
begin
  if %OPEN(PFileRec(@f)^, 1) then
    %TEXT_OPENED(f, FMOUTPUT);
end;

procedure SYS_APPEND_TEXT;
var
  p: LONGINT;
begin
  if %OPEN(PFileRec(@f)^, 2) then
  begin
    %OS_SEEK(f.Handle, 0, 2, p);
    %TEXT_OPENED(f, FMOUTPUT);
  end;
end;

procedure %BINARY_OPENED(var f: TFileRec; size: LONGINT);
begin
  f.Mode := FMINOUT;
  if size <= 0 then
    size := 128;
  f.RecSize := size;
end;

procedure SYS_RESET_FILE;
begin
  if %OPEN(f, 2) then
    %BINARY_OPENED(f, size)
  else if INOUTRES = 5 then
  begin
    { a file that cannot be written is read }
    INOUTRES := 0;
    if %OPEN(f, 0) then
      %BINARY_OPENED(f, size);
  end;
end;

procedure SYS_REWRITE_FILE;
begin
  if %OPEN(f, 1) then
    %BINARY_OPENED(f, size);
end;

procedure SYS_APPEND_FILE;
var
  p: LONGINT;
begin
  if %OPEN(f, 2) then
  begin
    %OS_SEEK(f.Handle, 0, 2, p);
    %BINARY_OPENED(f, size);
  end;
end;

procedure SYS_RESET_FILEOF;
begin
  SYS_RESET_FILE(f, size);
end;

procedure SYS_REWRITE_FILEOF;
begin
  SYS_REWRITE_FILE(f, size);
end;

procedure SYS_APPEND_FILEOF;
begin
  SYS_APPEND_FILE(f, size);
end;

procedure SYS_CLOSE;
var
  r: LONGINT;
begin
  if INOUTRES <> 0 then
    Exit;
  if f.Mode = FMOUTPUT then
    %FLUSH_TEXT(PTextRec(@f)^);
  if (f.Mode = FMINPUT) or (f.Mode = FMOUTPUT) or (f.Mode = FMINOUT) then
  begin
    if f.Name[0] <> #0 then
    begin
      r := %OS_CLOSE(f.Handle);
      if r <> 0 then
        INOUTRES := r;
    end;
    f.Mode := FMCLOSED;
  end
  else
    INOUTRES := 103;
end;

function %BINARY_READY(var f: TFileRec): BOOLEAN;
begin
  %BINARY_READY := FALSE;
  if INOUTRES <> 0 then
    Exit;
  if f.Mode <> FMINOUT then
  begin
    INOUTRES := 103;
    Exit;
  end;
  %BINARY_READY := TRUE;
end;

procedure SYS_READ_FILEOF;
var
  done, r: LONGINT;
begin
  if not %BINARY_READY(f) then
    Exit;
  r := %OS_READ(f.Handle, p, f.RecSize, done);
  if r <> 0 then
    INOUTRES := r
  else if done <> f.RecSize then
    INOUTRES := 100;
end;

procedure SYS_WRITE_FILEOF;
var
  done, r: LONGINT;
begin
  if not %BINARY_READY(f) then
    Exit;
  r := %OS_WRITE(f.Handle, p, f.RecSize, done);
  if r <> 0 then
    INOUTRES := r
  else if done <> f.RecSize then
    INOUTRES := 101;
end;

function SYS_BLOCKREAD;
var
  done, r: LONGINT;
begin
  SYS_BLOCKREAD := 0;
  if not %BINARY_READY(f) then
    Exit;
  r := %OS_READ(f.Handle, p, count * f.RecSize, done);
  if r <> 0 then
    INOUTRES := r
  else
  begin
    SYS_BLOCKREAD := done div f.RecSize;
    if (given = 0) and (done <> count * f.RecSize) then
      INOUTRES := 100;
  end;
end;

function SYS_BLOCKWRITE;
var
  done, r: LONGINT;
begin
  SYS_BLOCKWRITE := 0;
  if not %BINARY_READY(f) then
    Exit;
  r := %OS_WRITE(f.Handle, p, count * f.RecSize, done);
  if r <> 0 then
    INOUTRES := r
  else
  begin
    SYS_BLOCKWRITE := done div f.RecSize;
    if (given = 0) and (done <> count * f.RecSize) then
      INOUTRES := 101;
  end;
end;

function SYS_FILEPOS;
var
  p: LONGINT;
begin
  SYS_FILEPOS := 0;
  if not %BINARY_READY(f) then
    Exit;
  if %OS_SEEK(f.Handle, 0, 1, p) = 0 then
    SYS_FILEPOS := p div f.RecSize;
end;

function SYS_FILESIZE;
var
  here, size: LONGINT;
begin
  SYS_FILESIZE := 0;
  if not %BINARY_READY(f) then
    Exit;
  if %OS_SEEK(f.Handle, 0, 1, here) = 0 then
  begin
    %OS_SEEK(f.Handle, 0, 2, size);
    %OS_SEEK(f.Handle, here, 0, here);
    SYS_FILESIZE := size div f.RecSize;
  end;
end;

function SYS_EOF_FILE;
begin
  SYS_EOF_FILE := SYS_FILEPOS(f) >= SYS_FILESIZE(f);
end;

procedure SYS_SEEK;
var
  p, r: LONGINT;
begin
  if not %BINARY_READY(f) then
    Exit;
  r := %OS_SEEK(f.Handle, pos * f.RecSize, 0, p);
  if r <> 0 then
    INOUTRES := r;
end;

procedure SYS_TRUNCATE;
var
  r: LONGINT;
begin
  if not %BINARY_READY(f) then
    Exit;
  r := %OS_TRUNCATE(f.Handle);
  if r <> 0 then
    INOUTRES := r;
end;

procedure SYS_SETTEXTBUF;
begin
  f.BufPtr := p;
  f.BufSize := size;
  f.BufPos := 0;
  f.BufEnd := 0;
end;

procedure FLUSH;
begin
  %FLUSH_TEXT(PTextRec(@f)^);
end;

procedure ERASE;
var
  r: LONGINT;
begin
  if INOUTRES <> 0 then
    Exit;
  r := %OS_ERASE(@PFileRec(@f)^.Name);
  if r <> 0 then
    INOUTRES := r;
end;

procedure RENAME;
var
  r, i: LONGINT;
  n: array [0..255] of CHAR;
begin
  if INOUTRES <> 0 then
    Exit;
  for i := 1 to LENGTH(newname) do
    n[i - 1] := newname[i];
  n[LENGTH(newname)] := #0;
  r := %OS_RENAME(@PFileRec(@f)^.Name, @n);
  if r <> 0 then
    INOUTRES := r
  else
    for i := 0 to LENGTH(newname) do
      PFileRec(@f)^.Name[i] := n[i];
end;

function IORESULT;
begin
  IORESULT := INOUTRES;
  INOUTRES := 0;
end;

{ ---- string routines in registers ---- }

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

{ ESI the characters, EDI the string, the count pushed. }
procedure SYS_CHARS_TO_STRING; code;
asm
        PUSH    ECX
        MOV     ECX, [ESP + 8]
        MOV     [EDI], CL
        INC     EDI
        CLD
        REP     MOVSB
        POP     ECX
        RET     4
end;

function %STR_COMPARE;
var
  i, n, la, lb: LONGINT;
begin
  la := ORD(a^[0]);
  lb := ORD(b^[0]);
  n := la;
  if lb < n then
    n := lb;
  for i := 1 to n do
    if a^[i] <> b^[i] then
    begin
      if a^[i] < b^[i] then
        %STR_COMPARE := -1
      else
        %STR_COMPARE := 1;
      Exit;
    end;
  %STR_COMPARE := la - lb;
end;

{ ESI the left string, EDI the right one; the answer in AL. }
function SYS_STR_EQ; code;
asm
        PUSH    ESI
        PUSH    EDI
        CALL    %STR_COMPARE
        CMP     EAX, 0
        SETE    AL
        RET
end;

function SYS_STR_NE; code;
asm
        PUSH    ESI
        PUSH    EDI
        CALL    %STR_COMPARE
        CMP     EAX, 0
        SETNE   AL
        RET
end;

function SYS_STR_LT; code;
asm
        PUSH    ESI
        PUSH    EDI
        CALL    %STR_COMPARE
        CMP     EAX, 0
        SETL    AL
        RET
end;

function SYS_STR_LE; code;
asm
        PUSH    ESI
        PUSH    EDI
        CALL    %STR_COMPARE
        CMP     EAX, 0
        SETLE   AL
        RET
end;

function SYS_STR_GT; code;
asm
        PUSH    ESI
        PUSH    EDI
        CALL    %STR_COMPARE
        CMP     EAX, 0
        SETG    AL
        RET
end;

function SYS_STR_GE; code;
asm
        PUSH    ESI
        PUSH    EDI
        CALL    %STR_COMPARE
        CMP     EAX, 0
        SETGE   AL
        RET
end;

{ ---- sets ---- }

{ op 0 union, 1 difference, 2 intersection into the full map at dst. }
procedure %SET_ARITH;
var
  la, na, lb, nb, i: LONGINT;
  full: array [0..31] of BYTE;
begin
  la := 32 - LONGINT(desc and 255);
  na := (desc shr 8) and 255;
  lb := la + na + 1 - LONGINT((desc shr 16) and 255);
  nb := (desc shr 24) and 255;
  for i := 0 to 31 do
    full[i] := 0;
  for i := 0 to na - 1 do
    full[la + i] := a^[i];
  if op = 2 then
  begin
    for i := 0 to 31 do
      dst^[i] := 0;
    for i := 0 to nb - 1 do
      dst^[lb + i] := full[lb + i] and b^[i];
  end
  else
  begin
    for i := 0 to 31 do
      dst^[i] := full[i];
    for i := 0 to nb - 1 do
      if op = 0 then
        dst^[lb + i] := full[lb + i] or b^[i]
      else
        dst^[lb + i] := full[lb + i] and not b^[i];
  end;
end;

procedure SYS_SET_ADD; code;
asm
        PUSH    0
        PUSH    EDI
        PUSH    ESI
        PUSH    DWORD PTR [ESP + 20]
        PUSH    DWORD PTR [ESP + 20]
        CALL    %SET_ARITH
        RET     8
end;

procedure SYS_SET_SUB; code;
asm
        PUSH    1
        PUSH    EDI
        PUSH    ESI
        PUSH    DWORD PTR [ESP + 20]
        PUSH    DWORD PTR [ESP + 20]
        CALL    %SET_ARITH
        RET     8
end;

procedure SYS_SET_MUL; code;
asm
        PUSH    2
        PUSH    EDI
        PUSH    ESI
        PUSH    DWORD PTR [ESP + 20]
        PUSH    DWORD PTR [ESP + 20]
        CALL    %SET_ARITH
        RET     8
end;

{ X at EDI starts at the lower byte; apart: the byte ranges do not meet. }
function %SET_EQUAL;
var
  i, skip, overlap, xtail, ytail, nx, ny: LONGINT;
begin
  %SET_EQUAL := FALSE;
  if apart <> 0 then
  begin
    nx := desc and 255;
    ny := (desc shr 8) and 255;
    for i := 0 to nx - 1 do
      if x^[i] <> 0 then
        Exit;
    for i := 0 to ny - 1 do
      if y^[i] <> 0 then
        Exit;
  end
  else
  begin
    skip := desc and 255;
    overlap := (desc shr 8) and 255;
    xtail := (desc shr 16) and 255;
    ytail := (desc shr 24) and 255;
    for i := 0 to skip - 1 do
      if x^[i] <> 0 then
        Exit;
    for i := 0 to overlap - 1 do
      if x^[skip + i] <> y^[i] then
        Exit;
    for i := 0 to xtail - 1 do
      if x^[skip + overlap + i] <> 0 then
        Exit;
    for i := 0 to ytail - 1 do
      if y^[overlap + i] <> 0 then
        Exit;
  end;
  %SET_EQUAL := TRUE;
end;

procedure SYS_SET_EQ; code;
asm
        PUSH    EDI
        PUSH    ESI
        PUSH    DWORD PTR [ESP + 12]
        PUSH    0
        CALL    %SET_EQUAL
        RET     4
end;

procedure SYS_SET_EQ_APART; code;
asm
        PUSH    EDI
        PUSH    ESI
        PUSH    DWORD PTR [ESP + 12]
        PUSH    1
        CALL    %SET_EQUAL
        RET     4
end;

procedure SYS_SET_NE; code;
asm
        PUSH    EDI
        PUSH    ESI
        PUSH    DWORD PTR [ESP + 12]
        PUSH    0
        CALL    %SET_EQUAL
        XOR     AL, 1
        RET     4
end;

procedure SYS_SET_NE_APART; code;
asm
        PUSH    EDI
        PUSH    ESI
        PUSH    DWORD PTR [ESP + 12]
        PUSH    1
        CALL    %SET_EQUAL
        XOR     AL, 1
        RET     4
end;

{ Every element of first is in second. }
function %SET_SUBSET;
var
  i, skip, lead, overlap, tail: LONGINT;
begin
  %SET_SUBSET := FALSE;
  skip := desc and 255;
  lead := (desc shr 8) and 255;
  overlap := (desc shr 16) and 255;
  tail := (desc shr 24) and 255;
  if (lead = 0) and (overlap = 0) and (tail = 0) then
  begin
    for i := 0 to skip - 1 do
      if first^[i] <> 0 then
        Exit;
  end
  else
  begin
    for i := 0 to lead - 1 do
      if first^[i] <> 0 then
        Exit;
    for i := 0 to overlap - 1 do
      if (first^[lead + i] and not second^[skip + i]) <> 0 then
        Exit;
    for i := 0 to tail - 1 do
      if first^[lead + overlap + i] <> 0 then
        Exit;
  end;
  %SET_SUBSET := TRUE;
end;

procedure SYS_SET_LE; code;
asm
        PUSH    EDI
        PUSH    ESI
        PUSH    DWORD PTR [ESP + 12]
        CALL    %SET_SUBSET
        RET     4
end;

procedure %SET_CONVERT;
var
  skip, lead, count, tail, i, k: LONGINT;
begin
  skip := desc and 255;
  lead := (desc shr 8) and 255;
  count := LONGINT((desc shr 16) and 255);
  if count > 127 then
    count := count - 256;
  tail := (desc shr 24) and 255;
  if count <= 0 then
  begin
    for i := 0 to lead + count + tail - 1 do
      dst^[i] := 0;
    Exit;
  end;
  k := 0;
  for i := 1 to lead do
  begin
    dst^[k] := 0;
    k := k + 1;
  end;
  for i := 0 to count - 1 do
  begin
    dst^[k] := src^[skip + i];
    k := k + 1;
  end;
  for i := 1 to tail do
  begin
    dst^[k] := 0;
    k := k + 1;
  end;
end;

procedure SYS_SET_CONVERT; code;
asm
        PUSH    EDI
        PUSH    ESI
        PUSH    DWORD PTR [ESP + 12]
        CALL    %SET_CONVERT
        RET     4
end;

{ args: the constant bits' address, the range count r, 2r bounds, the
  single count e, e elements (as the machine stack holds them). }
procedure %SET_CONSTRUCT;
var
  bits: PByteArray;
  p: ^LONGINT;
  r, e, i, lo, hi, v: LONGINT;
begin
  p := POINTER(args);
  bits := PByteArray(p^);
  for i := 0 to 31 do
    dst^[i] := bits^[i];
  p := POINTER(LONGINT(p) + 4);
  r := p^;
  p := POINTER(LONGINT(p) + 4);
  for i := 1 to r do
  begin
    lo := p^;
    p := POINTER(LONGINT(p) + 4);
    hi := p^;
    p := POINTER(LONGINT(p) + 4);
    if lo < 0 then
      lo := 0;
    if hi > 255 then
      hi := 255;
    for v := lo to hi do
      dst^[v shr 3] := dst^[v shr 3] or (1 shl (v and 7));
  end;
  e := p^;
  p := POINTER(LONGINT(p) + 4);
  for i := 1 to e do
  begin
    v := p^;
    p := POINTER(LONGINT(p) + 4);
    if (v >= 0) and (v <= 255) then
      dst^[v shr 3] := dst^[v shr 3] or (1 shl (v and 7));
  end;
end;

{ The arguments (12 + 8r + 4e bytes) are removed: the return address is
  moved to the last of them. }
procedure SYS_SET_CONSTRUCT; code;
asm
        PUSH    EAX
        PUSH    ECX
        PUSH    EDX
        LEA     EAX, [ESP + 16]
        PUSH    EDI
        PUSH    EAX
        CALL    %SET_CONSTRUCT
        MOV     ECX, [ESP + 20]
        LEA     EDX, [ESP + ECX * 8 + 24]
        MOV     EDX, [EDX]
        SHL     ECX, 3
        LEA     ECX, [ECX + EDX * 4 + 12]
        MOV     EAX, [ESP + 12]
        MOV     [ESP + ECX + 12], EAX
        MOV     [%SET_ARGS], ECX
        POP     EDX
        POP     ECX
        POP     EAX
        ADD     ESP, [%SET_ARGS]
        RET
end;

{ Element in EAX, the set's bytes at ESI; the answer in AL. }
procedure SYS_SET_IN; code;
asm
        PUSH    ECX
        PUSH    EDX
        MOV     EDX, EAX
        XOR     ECX, ECX
        MOV     CL, [ESP + 12]
        SUB     EDX, ECX
        XOR     ECX, ECX
        MOV     CL, [ESP + 14]
        XOR     EAX, EAX
        CMP     EDX, ECX
        JA      @out
        XOR     ECX, ECX
        MOV     CL, [ESP + 13]
        ADD     EDX, ECX
        BT      DWORD PTR [ESI], EDX
        SETC    AL
@out:
        POP     EDX
        POP     ECX
        RET     4
end;

{ Element in EAX, the set at EDI (from its first byte). }
procedure SYS_SET_INCLUDE; code;
asm
        PUSH    ECX
        CMP     EAX, 255
        JA      @out
        XOR     ECX, ECX
        MOV     CL, [ESP + 8]
        SHL     ECX, 3
        SUB     EAX, ECX
        JB      @out
        BTS     DWORD PTR [EDI], EAX
@out:
        POP     ECX
        RET     4
end;

procedure SYS_SET_EXCLUDE; code;
asm
        PUSH    ECX
        CMP     EAX, 255
        JA      @out
        XOR     ECX, ECX
        MOV     CL, [ESP + 8]
        SHL     ECX, 3
        SUB     EAX, ECX
        JB      @out
        BTR     DWORD PTR [EDI], EAX
@out:
        POP     ECX
        RET     4
end;

{ ---- objects and open arrays ---- }

{ ESI the source, EDI the destination, the VMT pointer offset pushed: the
  destination keeps its own VMT pointer. }
procedure %OBJECT_COPY(dst: PByteArray; src: PByteArray; offset: LONGINT);
var
  vmt: ^LONGINT;
  keep, size, i: LONGINT;
  pv: ^LONGINT;
begin
  pv := @dst^[offset];
  keep := pv^;
  vmt := POINTER(keep);
  if vmt = nil then
  begin
    pv := @src^[offset];
    vmt := POINTER(pv^);
  end;
  size := 0;
  if vmt <> nil then
    size := vmt^;
  for i := 0 to size - 1 do
    dst^[i] := src^[i];
  pv := @dst^[offset];
  if keep <> 0 then
    pv^ := keep;
end;

procedure SYS_OBJECT_COPY; code;
asm
        PUSH    EDI
        PUSH    ESI
        PUSH    DWORD PTR [ESP + 12]
        CALL    %OBJECT_COPY
        RET     4
end;

{ ESI the parameter's slot (pointer, High), the element size pushed: the
  slot then points at a copy of the elements in the heap. }
procedure %OPEN_ARRAY_COPY;
var
  pp: ^PByteArray;
  ph: ^LONGINT;
  n, i: LONGINT;
  q: PByteArray;
begin
  pp := POINTER(slot);
  ph := POINTER(LONGINT(slot) + 4);
  n := (ph^ + 1) * esize;
  if n <= 0 then
    Exit;
  q := SYS_NEW(n);
  for i := 0 to n - 1 do
    q^[i] := pp^^[i];
  pp^ := q;
end;

procedure SYS_OPEN_ARRAY_COPY; code;
asm
        PUSH    ESI
        PUSH    DWORD PTR [ESP + 8]
        CALL    %OPEN_ARRAY_COPY
        RET     4
end;

procedure SYS_OPEN_ARRAY_ASSIGN;
var
  n, i: LONGINT;
begin
  n := dhigh;
  if shigh < n then
    n := shigh;
  n := (n + 1) * esize;
  for i := 0 to n - 1 do
    dst^[i] := src^[i];
end;

{ Index and element size pushed, ESI the descriptor (pointer, High); the
  element's address in EBX. }
procedure SYS_OPEN_ARRAY_INDEX; code;
asm
        PUSH    EAX
        PUSH    EDX
        MOV     EAX, [ESP + 16]
        CMP     EAX, [ESI + 4]
        JA      @bad
        MUL     DWORD PTR [ESP + 12]
        MOV     EBX, [ESI]
        ADD     EBX, EAX
        POP     EDX
        POP     EAX
        RET     8
@bad:
        POP     EDX
        POP     EAX
        PUSH    201
        PUSH    DWORD PTR [ESP + 4]
        CALL    %ERROR_HERE
end;

{ Index pushed, ESI the descriptor (pointer, maximum length). }
procedure SYS_OPEN_STRING_INDEX; code;
asm
        PUSH    EAX
        MOV     EAX, [ESP + 8]
        CMP     EAX, [ESI + 4]
        JA      @bad
        MOV     EBX, [ESI]
        ADD     EBX, EAX
        POP     EAX
        RET     4
@bad:
        POP     EAX
        PUSH    201
        PUSH    DWORD PTR [ESP + 4]
        CALL    %ERROR_HERE
end;

{ The forms of several dimensions are not supported by this run-time
  library: they end the program with run-time error 217. }
procedure %UNSUPPORTED;
begin
  %ERROR_HERE(217, %CALLER);
end;

procedure SYS_OPEN_ARRAY_SIZE; code;
asm
        CALL    %UNSUPPORTED
end;

procedure SYS_OPEN_ARRAYN_ASSIGN; code;
asm
        CALL    %UNSUPPORTED
end;

procedure SYS_OPEN_ARRAYN_ASSIGN_CHECKED; code;
asm
        CALL    %UNSUPPORTED
end;

procedure SYS_OPEN_ELEMENT_1; code;
asm
        CALL    %UNSUPPORTED
end;

procedure SYS_OPEN_ELEMENT_1_CHECKED; code;
asm
        CALL    %UNSUPPORTED
end;

procedure SYS_OPEN_ELEMENT_2; code;
asm
        CALL    %UNSUPPORTED
end;

procedure SYS_OPEN_ELEMENT_2_CHECKED; code;
asm
        CALL    %UNSUPPORTED
end;

procedure SYS_OPEN_ELEMENT_N; code;
asm
        CALL    %UNSUPPORTED
end;

procedure SYS_OPEN_ELEMENT_N_CHECKED; code;
asm
        CALL    %UNSUPPORTED
end;

procedure SYS_OPEN_ARRAYN_COPY; code;
asm
        CALL    %UNSUPPORTED
end;

procedure SYS_OPEN_SUBARRAY; code;
asm
        CALL    %UNSUPPORTED
end;

procedure SYS_OPEN_SUBARRAY_CHECKED; code;
asm
        CALL    %UNSUPPORTED
end;

procedure SYS_CALL16; code;
asm
        CALL    %UNSUPPORTED
end;

procedure SYS_NO_DYNAMIC_METHOD; code;
asm
        PUSH    210
        PUSH    DWORD PTR [ESP + 4]
        CALL    %ERROR_HERE
end;

procedure SYS_INTERRUPT_ENTRY; code;
asm
        RET
end;

procedure SYS_INTERRUPT_EXIT; code;
asm
        IRETD
end;

procedure SYS_PROC_ADDRESS; code;
asm
        RET
end;

procedure SYS_STACK_CHECK; code;
asm
        PUSH    202
        PUSH    DWORD PTR [ESP + 4]
        CALL    %ERROR_HERE
end;

{ The value, its low and its high bound pushed (unsigned). }
procedure SYS_RANGE_CHECK; code;
asm
        PUSH    EAX
        MOV     EAX, [ESP + 16]
        SUB     EAX, [ESP + 12]
        PUSH    EDX
        MOV     EDX, [ESP + 12]
        SUB     EDX, [ESP + 16]
        CMP     EAX, EDX
        POP     EDX
        POP     EAX
        JA      @bad
        RET     12
@bad:
        PUSH    201
        PUSH    DWORD PTR [ESP + 4]
        CALL    %ERROR_HERE
end;

{ ST(0) truncated into the dword at EDI. }
procedure SYS_TRUNC; code;
asm
        SUB     ESP, 4
        FSTCW  [ESP]
        MOV     AX, [ESP]
        OR      AX, $0C00
        MOV     [ESP + 2], AX
        FLDCW   [ESP + 2]
        FISTP   DWORD PTR [EDI]
        FWAIT
        FLDCW   [ESP]
        ADD     ESP, 4
        RET
end;

{ Six-byte reals: ESI the value to load onto the FPU; EDI the place to
  store ST(0) (popped). }
procedure %REAL48_TO_DOUBLE(p: PByteArray; var d: DOUBLE);
var
  q: PByteArray;
  e, i: LONGINT;
begin
  q := @d;
  for i := 0 to 7 do
    q^[i] := 0;
  e := p^[0];
  if e = 0 then
    Exit;
  e := e - 129 + 1023;
  { mantissa: 39 bits in bytes 1..5 (byte 5 bit 7 the sign) }
  q^[7] := (p^[5] and $80) or (e shr 4);
  q^[6] := ((e and 15) shl 4) or ((p^[5] shr 3) and 15);
  q^[5] := ((p^[5] and 7) shl 5) or (p^[4] shr 3);
  q^[4] := ((p^[4] and 7) shl 5) or (p^[3] shr 3);
  q^[3] := ((p^[3] and 7) shl 5) or (p^[2] shr 3);
  q^[2] := ((p^[2] and 7) shl 5) or (p^[1] shr 3);
  q^[1] := (p^[1] and 7) shl 5;
end;

procedure %DOUBLE_TO_REAL48(var d: DOUBLE; p: PByteArray);
var
  q: PByteArray;
  e, i: LONGINT;
begin
  q := @d;
  for i := 0 to 5 do
    p^[i] := 0;
  e := ((q^[7] and $7F) shl 4) or (q^[6] shr 4);
  if e = 0 then
    Exit;
  e := e - 1023 + 129;
  if (e <= 0) or (e > 255) then
    Exit;
  p^[0] := e;
  p^[5] := (q^[7] and $80) or ((q^[6] and 15) shl 3) or (q^[5] shr 5);
  p^[4] := ((q^[5] and 31) shl 3) or (q^[4] shr 5);
  p^[3] := ((q^[4] and 31) shl 3) or (q^[3] shr 5);
  p^[2] := ((q^[3] and 31) shl 3) or (q^[2] shr 5);
  p^[1] := ((q^[2] and 31) shl 3) or (q^[1] shr 5);
end;

procedure SYS_LOAD_REAL48; code;
asm
        SUB     ESP, 8
        MOV     EAX, ESP
        PUSH    ESI
        PUSH    EAX
        CALL    %REAL48_TO_DOUBLE
        FLD     QWORD PTR [ESP]
        ADD     ESP, 8
        RET
end;

procedure SYS_STORE_REAL48; code;
asm
        SUB     ESP, 8
        FSTP    QWORD PTR [ESP]
        FWAIT
        MOV     EAX, ESP
        PUSH    EAX
        PUSH    EDI
        CALL    %DOUBLE_TO_REAL48
        ADD     ESP, 8
        RET
end;

{ ---- the heap and objects ---- }

function SYS_NEW;
var
  p: POINTER;
begin
  if size <= 0 then
    size := 1;
  p := %OS_ALLOC(size);
  if p = nil then
    %ERROR_HERE(203, %CALLER);
  SYS_NEW := p;
end;

procedure SYS_DISPOSE;
begin
  if p <> nil then
    %OS_FREE(p);
end;

procedure GETMEM;
var
  pp: ^POINTER;
begin
  pp := @p;
  pp^ := SYS_NEW(size);
end;

procedure FREEMEM;
var
  pp: ^POINTER;
begin
  pp := @p;
  SYS_DISPOSE(pp^);
end;

function MAXAVAIL;
begin
  MAXAVAIL := $7FFFFFF0;
end;

function MEMAVAIL;
begin
  MEMAVAIL := $7FFFFFF0;
end;

{ r: the two inline words behind the call (the VMT and the constructor's
  entry); the new instance and r are kept for the end of the call. }
function %NEW_OBJECT_ALLOC;
var
  vmt: ^LONGINT;
  p: PByteArray;
  pv: ^LONGINT;
  i: LONGINT;
begin
  vmt := POINTER(LONGINT(r^[0]) + LONGINT(r^[1]) shl 8 + LONGINT(r^[2]) shl 16 + LONGINT(r^[3]) shl 24);
  p := SYS_NEW(vmt^);
  for i := 0 to vmt^ - 1 do
    p^[i] := 0;
  pv := @p^[offset];
  pv^ := LONGINT(vmt);
  if %NEW_DEPTH < 128 then
  begin
    %NEW_STACK[2 * %NEW_DEPTH] := LONGINT(r);
    %NEW_STACK[2 * %NEW_DEPTH + 1] := LONGINT(p);
  end;
  %NEW_DEPTH := %NEW_DEPTH + 1;
  %NEW_OBJECT_ALLOC := p;
end;

function %NEW_OBJECT_DONE;
var
  p: POINTER;
begin
  %NEW_DEPTH := %NEW_DEPTH - 1;
  %NEW_RETURN := %NEW_STACK[2 * %NEW_DEPTH] + 8;
  p := POINTER(%NEW_STACK[2 * %NEW_DEPTH + 1]);
  if ok = 0 then
  begin
    SYS_DISPOSE(p);
    p := nil;
  end;
  %NEW_OBJECT_DONE := p;
end;

procedure SYS_NEW_OBJECT_AT; code;
asm
        POP     EBX
        POP     ECX
        PUSH    EBX
        PUSH    ECX
        CALL    %NEW_OBJECT_ALLOC
        MOV     ECX, [EBX + 4]
        CALL    ECX
        PUSH    EAX
        CALL    %NEW_OBJECT_DONE
        JMP     DWORD PTR [%NEW_RETURN]
end;

procedure SYS_NEW_OBJECT; code;
asm
        POP     EBX
        PUSH    EBX
        PUSH    0
        CALL    %NEW_OBJECT_ALLOC
        MOV     ECX, [EBX + 4]
        CALL    ECX
        PUSH    EAX
        CALL    %NEW_OBJECT_DONE
        JMP     DWORD PTR [%NEW_RETURN]
end;

{ ---- VAL ---- }

{ Decimal, $ or 0x hexadecimal, & octal or % binary digits behind an
  optional sign; code is 0 or the position of the first character that does
  not fit. As the peer does on its 64-bit target, the value is taken modulo
  2^32 and only a number beyond 64 bits is refused. }
function %VAL_INT_TEXT;
var
  i, n, digit, base, count: LONGINT;
  v: DWORD;
  negative: BOOLEAN;
  c: CHAR;
begin
  n := ORD(s^[0]);
  i := 1;
  while (i <= n) and (s^[i] = ' ') do
    i := i + 1;
  negative := FALSE;
  if (i <= n) and ((s^[i] = '-') or (s^[i] = '+')) then
  begin
    negative := s^[i] = '-';
    i := i + 1;
  end;
  base := 10;
  if (i <= n) and (s^[i] = '$') then
  begin
    base := 16;
    i := i + 1;
  end
  else if (i < n) and (s^[i] = '0') and ((s^[i + 1] = 'x') or (s^[i + 1] = 'X')) then
  begin
    base := 16;
    i := i + 2;
  end
  else if (i <= n) and (s^[i] = '&') then
  begin
    base := 8;
    i := i + 1;
  end
  else if (i <= n) and (s^[i] = '%') then
  begin
    base := 2;
    i := i + 1;
  end;
  v := 0;
  count := 0;
  code := 0;
  %VAL_INT_TEXT := 0;
  if i > n then
  begin
    code := i;
    Exit;
  end;
  while i <= n do
  begin
    c := UPCASE(s^[i]);
    digit := 99;
    if (c >= '0') and (c <= '9') then
      digit := ORD(c) - ORD('0')
    else if (c >= 'A') and (c <= 'F') then
      digit := ORD(c) - ORD('A') + 10;
    if digit >= base then
    begin
      code := i;
      Exit;
    end;
    if (v <> 0) or (digit <> 0) then
      count := count + 1;
    if ((base = 10) and (count > 19)) or ((base = 16) and (count > 16)) or ((base = 8) and (count > 22)) or
       ((base = 2) and (count > 64)) then
    begin
      code := i;
      Exit;
    end;
    v := v * DWORD(base) + DWORD(digit);
    i := i + 1;
  end;
  if negative then
    %VAL_INT_TEXT := -LONGINT(v)
  else
    %VAL_INT_TEXT := LONGINT(v);
end;

function %VAL_REAL_TEXT;
var
  i, n, e, scale, k: LONGINT;
  m, p: EXTENDED;
  negative, eneg, any: BOOLEAN;
  digits: LONGINT;
  cw: WORD;
begin
  n := ORD(s^[0]);
  i := 1;
  code := 0;
  %VAL_REAL_TEXT := 0.0;
  while (i <= n) and (s^[i] = ' ') do
    i := i + 1;
  negative := FALSE;
  if (i <= n) and ((s^[i] = '-') or (s^[i] = '+')) then
  begin
    negative := s^[i] = '-';
    i := i + 1;
  end;
  m := 0.0;
  scale := 0;
  any := FALSE;
  digits := 0;
  while (i <= n) and (s^[i] >= '0') and (s^[i] <= '9') do
  begin
    if digits < 19 then
    begin
      m := m * 10.0 + (ORD(s^[i]) - ORD('0'));
      if m <> 0.0 then
        digits := digits + 1;
    end
    else
      scale := scale + 1;
    any := TRUE;
    i := i + 1;
  end;
  if (i <= n) and (s^[i] = '.') then
  begin
    i := i + 1;
    while (i <= n) and (s^[i] >= '0') and (s^[i] <= '9') do
    begin
      if digits < 19 then
      begin
        m := m * 10.0 + (ORD(s^[i]) - ORD('0'));
        scale := scale - 1;
        if m <> 0.0 then
          digits := digits + 1;
      end;
      any := TRUE;
      i := i + 1;
    end;
  end;
  if not any then
  begin
    code := i;
    Exit;
  end;
  if (i <= n) and ((s^[i] = 'E') or (s^[i] = 'e')) then
  begin
    i := i + 1;
    eneg := FALSE;
    if (i <= n) and ((s^[i] = '-') or (s^[i] = '+')) then
    begin
      eneg := s^[i] = '-';
      i := i + 1;
    end;
    if (i > n) or (s^[i] < '0') or (s^[i] > '9') then
    begin
      code := i;
      Exit;
    end;
    e := 0;
    while (i <= n) and (s^[i] >= '0') and (s^[i] <= '9') do
    begin
      if e < 10000 then
        e := e * 10 + ORD(s^[i]) - ORD('0');
      i := i + 1;
    end;
    if eneg then
      e := -e;
    scale := scale + e;
  end;
  if i <= n then
  begin
    code := i;
    Exit;
  end;
  cw := %FULL_PRECISION;
  p := 1.0;
  for k := 1 to ABS(scale) do
    if k <= 5000 then
      p := p * 10.0;
  if scale < 0 then
    m := m / p
  else
    m := m * p;
  %SET_PRECISION(cw);
  if m > 1.7976931348623157E308 then
  begin
    { beyond DOUBLE: an infinity, which every real type can hold }
    for k := 0 to 7 do
      %TExtendedRec(m).Mantissa[k] := 0;
    %TExtendedRec(m).Mantissa[7] := $80;
    %TExtendedRec(m).SignExp := $7FFF;
  end;
  if negative then
    m := -m;
  %VAL_REAL_TEXT := m;
end;

function %SYS_VAL_INT;
var
  c: LONGINT;
  pc: ^LONGINT;
begin
  %SYS_VAL_INT := %VAL_INT_TEXT(@s, c);
  pc := @code;
  pc^ := c;
end;

function %SYS_VAL_REAL;
var
  c: LONGINT;
  pc: ^LONGINT;
begin
  %SYS_VAL_REAL := %VAL_REAL_TEXT(@s, c);
  pc := @code;
  pc^ := c;
end;

{ The string's address pushed: the value in EAX, the error position in
  ESI. }
procedure SYS_VAL_INT_REG; code;
asm
        PUSH    EAX
        MOV     EAX, ESP
        PUSH    DWORD PTR [ESP + 8]
        PUSH    EAX
        CALL    %VAL_INT_TEXT
        POP     ESI
        RET     4
end;

procedure SYS_VAL_REAL_REG; code;
asm
        PUSH    EAX
        MOV     EAX, ESP
        PUSH    DWORD PTR [ESP + 8]
        PUSH    EAX
        CALL    %VAL_REAL_TEXT
        POP     ESI
        RET     4
end;

{ ---- INT64 ---- }

function %LONGINT_TO_INT64;
var
  r: %TInt64Rec;
begin
  r.Lo := DWORD(v);
  if v < 0 then
    r.Hi := -1
  else
    r.Hi := 0;
  %LONGINT_TO_INT64 := INT64(r);
end;

function %DWORD_TO_INT64;
var
  r: %TInt64Rec;
begin
  r.Lo := v;
  r.Hi := 0;
  %DWORD_TO_INT64 := INT64(r);
end;

function %INT64_TO_LONGINT;
begin
  %INT64_TO_LONGINT := LONGINT(%TInt64Rec(v).Lo);
end;

function %INT64_TO_DWORD;
begin
  %INT64_TO_DWORD := %TInt64Rec(v).Lo;
end;

function %INT64_TO_DOUBLE;
var
  d: DOUBLE;
begin
  asm
        FILD    QWORD PTR v
        FSTP    QWORD PTR d
        FWAIT
  end;
  %INT64_TO_DOUBLE := d;
end;

function %INT64_ADD;
var
  r: %TInt64Rec;
begin
  asm
        MOV     EAX, DWORD PTR a
        MOV     EDX, DWORD PTR a + 4
        ADD     EAX, DWORD PTR b
        ADC     EDX, DWORD PTR b + 4
        MOV     DWORD PTR r, EAX
        MOV     DWORD PTR r + 4, EDX
  end;
  %INT64_ADD := INT64(r);
end;

function %INT64_SUB;
var
  r: %TInt64Rec;
begin
  asm
        MOV     EAX, DWORD PTR a
        MOV     EDX, DWORD PTR a + 4
        SUB     EAX, DWORD PTR b
        SBB     EDX, DWORD PTR b + 4
        MOV     DWORD PTR r, EAX
        MOV     DWORD PTR r + 4, EDX
  end;
  %INT64_SUB := INT64(r);
end;

function %INT64_MUL;
var
  r: %TInt64Rec;
begin
  asm
        MOV     EAX, DWORD PTR a
        MUL     DWORD PTR b
        MOV     DWORD PTR r, EAX
        MOV     DWORD PTR r + 4, EDX
        MOV     EAX, DWORD PTR a
        IMUL    EAX, DWORD PTR b + 4
        ADD     DWORD PTR r + 4, EAX
        MOV     EAX, DWORD PTR a + 4
        IMUL    EAX, DWORD PTR b
        ADD     DWORD PTR r + 4, EAX
  end;
  %INT64_MUL := INT64(r);
end;

{ Unsigned division of the magnitudes, bit by bit. }
procedure %UDIVMOD64(var n: %TInt64Rec; var d: %TInt64Rec; var q: %TInt64Rec; var r: %TInt64Rec);
var
  i: LONGINT;
begin
  q.Lo := 0;
  q.Hi := 0;
  r.Lo := 0;
  r.Hi := 0;
  for i := 63 downto 0 do
  begin
    { r := r shl 1 + bit i of n }
    r.Hi := LONGINT((DWORD(r.Hi) shl 1) or (r.Lo shr 31));
    r.Lo := r.Lo shl 1;
    if i >= 32 then
      r.Lo := r.Lo or ((DWORD(n.Hi) shr (i - 32)) and 1)
    else
      r.Lo := r.Lo or ((n.Lo shr i) and 1);
    if (DWORD(r.Hi) > DWORD(d.Hi)) or ((r.Hi = d.Hi) and (r.Lo >= d.Lo)) then
    begin
      if r.Lo < d.Lo then
        r.Hi := r.Hi - 1;
      r.Lo := r.Lo - d.Lo;
      r.Hi := r.Hi - d.Hi;
      if i >= 32 then
        q.Hi := LONGINT(DWORD(q.Hi) or (DWORD(1) shl (i - 32)))
      else
        q.Lo := q.Lo or (DWORD(1) shl i);
    end;
  end;
end;

procedure %NEGATE64(var v: %TInt64Rec);
begin
  v.Lo := not v.Lo;
  v.Hi := not v.Hi;
  v.Lo := v.Lo + 1;
  if v.Lo = 0 then
    v.Hi := v.Hi + 1;
end;

procedure %DIVMOD64(a: INT64; b: INT64; var q: %TInt64Rec; var r: %TInt64Rec);
var
  n, d: %TInt64Rec;
  na, nb: BOOLEAN;
begin
  n := %TInt64Rec(a);
  d := %TInt64Rec(b);
  if (d.Lo = 0) and (d.Hi = 0) then
    %ERROR_HERE(200, %CALLER);
  na := n.Hi < 0;
  nb := d.Hi < 0;
  if na then
    %NEGATE64(n);
  if nb then
    %NEGATE64(d);
  %UDIVMOD64(n, d, q, r);
  if na <> nb then
    %NEGATE64(q);
  if na then
    %NEGATE64(r);
end;

function %INT64_DIV;
var
  q, r: %TInt64Rec;
begin
  %DIVMOD64(a, b, q, r);
  %INT64_DIV := INT64(q);
end;

function %INT64_MOD;
var
  q, r: %TInt64Rec;
begin
  %DIVMOD64(a, b, q, r);
  %INT64_MOD := INT64(r);
end;

function %INT64_AND;
var
  r: %TInt64Rec;
begin
  r.Lo := %TInt64Rec(a).Lo and %TInt64Rec(b).Lo;
  r.Hi := %TInt64Rec(a).Hi and %TInt64Rec(b).Hi;
  %INT64_AND := INT64(r);
end;

function %INT64_OR;
var
  r: %TInt64Rec;
begin
  r.Lo := %TInt64Rec(a).Lo or %TInt64Rec(b).Lo;
  r.Hi := %TInt64Rec(a).Hi or %TInt64Rec(b).Hi;
  %INT64_OR := INT64(r);
end;

function %INT64_XOR;
var
  r: %TInt64Rec;
begin
  r.Lo := %TInt64Rec(a).Lo xor %TInt64Rec(b).Lo;
  r.Hi := %TInt64Rec(a).Hi xor %TInt64Rec(b).Hi;
  %INT64_XOR := INT64(r);
end;

function %INT64_SHL;
var
  r: %TInt64Rec;
  i: LONGINT;
begin
  r := %TInt64Rec(a);
  for i := 1 to n and 63 do
  begin
    r.Hi := LONGINT((DWORD(r.Hi) shl 1) or (r.Lo shr 31));
    r.Lo := r.Lo shl 1;
  end;
  %INT64_SHL := INT64(r);
end;

function %INT64_SHR;
var
  r: %TInt64Rec;
  i: LONGINT;
begin
  r := %TInt64Rec(a);
  for i := 1 to n and 63 do
  begin
    r.Lo := (r.Lo shr 1) or (DWORD(r.Hi) shl 31);
    r.Hi := LONGINT(DWORD(r.Hi) shr 1);
  end;
  %INT64_SHR := INT64(r);
end;

function %INT64_NEG;
var
  r: %TInt64Rec;
begin
  r := %TInt64Rec(a);
  %NEGATE64(r);
  %INT64_NEG := INT64(r);
end;

function %INT64_NOT;
var
  r: %TInt64Rec;
begin
  r.Lo := not %TInt64Rec(a).Lo;
  r.Hi := not %TInt64Rec(a).Hi;
  %INT64_NOT := INT64(r);
end;

function %INT64_ABS;
var
  r: %TInt64Rec;
begin
  r := %TInt64Rec(a);
  if r.Hi < 0 then
    %NEGATE64(r);
  %INT64_ABS := INT64(r);
end;

{ -1, 0 or 1 as a is below, equal to or above b. }
function %INT64_COMPARE(a: INT64; b: INT64): LONGINT;
var
  x, y: %TInt64Rec;
begin
  x := %TInt64Rec(a);
  y := %TInt64Rec(b);
  if x.Hi < y.Hi then
    %INT64_COMPARE := -1
  else if x.Hi > y.Hi then
    %INT64_COMPARE := 1
  else if x.Lo < y.Lo then
    %INT64_COMPARE := -1
  else if x.Lo > y.Lo then
    %INT64_COMPARE := 1
  else
    %INT64_COMPARE := 0;
end;

function %INT64_EQ;
begin
  %INT64_EQ := %INT64_COMPARE(a, b) = 0;
end;

function %INT64_NE;
begin
  %INT64_NE := %INT64_COMPARE(a, b) <> 0;
end;

function %INT64_LT;
begin
  %INT64_LT := %INT64_COMPARE(a, b) < 0;
end;

function %INT64_LE;
begin
  %INT64_LE := %INT64_COMPARE(a, b) <= 0;
end;

function %INT64_GT;
begin
  %INT64_GT := %INT64_COMPARE(a, b) > 0;
end;

function %INT64_GE;
begin
  %INT64_GE := %INT64_COMPARE(a, b) >= 0;
end;

procedure %INT64_TEXT;
var
  n, ten, q, r: %TInt64Rec;
  negative: BOOLEAN;
  digits: STRING[31];
begin
  n := %TInt64Rec(v);
  negative := n.Hi < 0;
  if negative then
    %NEGATE64(n);
  ten.Lo := 10;
  ten.Hi := 0;
  digits := '';
  repeat
    %UDIVMOD64(n, ten, q, r);
    digits := CHR(ORD('0') + r.Lo) + digits;
    n := q;
  until (n.Lo = 0) and (n.Hi = 0);
  if negative then
    digits := '-' + digits;
  t := digits;
end;

function %SYS_VAL_INT64;
var
  i, n: LONGINT;
  r, t: %TInt64Rec;
  negative: BOOLEAN;
  pc: ^LONGINT;
  c: LONGINT;
begin
  n := LENGTH(s);
  i := 1;
  r.Lo := 0;
  r.Hi := 0;
  c := 0;
  while (i <= n) and (s[i] = ' ') do
    i := i + 1;
  negative := FALSE;
  if (i <= n) and ((s[i] = '-') or (s[i] = '+')) then
  begin
    negative := s[i] = '-';
    i := i + 1;
  end;
  if i > n then
    c := i;
  while (c = 0) and (i <= n) do
  begin
    if (s[i] < '0') or (s[i] > '9') then
      c := i
    else
    begin
      { r := r * 10 + digit }
      t := r;
      r := %TInt64Rec(%INT64_SHL(INT64(r), 3));
      t := %TInt64Rec(%INT64_SHL(INT64(t), 1));
      r := %TInt64Rec(%INT64_ADD(INT64(r), INT64(t)));
      t.Lo := ORD(s[i]) - ORD('0');
      t.Hi := 0;
      r := %TInt64Rec(%INT64_ADD(INT64(r), INT64(t)));
      i := i + 1;
    end;
  end;
  if negative then
    %NEGATE64(r);
  pc := @code;
  pc^ := c;
  %SYS_VAL_INT64 := INT64(r);
end;

{ ---- VARIANT ---- }

function %VARIANT_TEXT(v: VARIANT): STRING;
var
  r: %PVariant;
  t: STRING;
  p: PWCHAR;
begin
  r := @v;
  t := '';
  case r^.Kind of
    1: %INT_TEXT(r^.I, t);
    2:
      begin
        { fixed, without trailing zeros }
        %REAL_TEXT(r^.D, 0, 15, t);
        while (LENGTH(t) > 1) and (t[LENGTH(t)] = '0') do
          t[0] := CHR(LENGTH(t) - 1);
        if t[LENGTH(t)] = '.' then
          t[0] := CHR(LENGTH(t) - 1);
      end;
    3: if r^.I <> 0 then t := 'True' else t := 'False';
    4:
      begin
        p := r^.P;
        if p <> nil then
          while (ORD(p^) <> 0) and (LENGTH(t) < 255) do
          begin
            t := t + CHR(ORD(p^) and 255);
            p := p + 1;
          end;
      end;
  end;
  %VARIANT_TEXT := t;
end;

function %MAKE_VARIANT(kind: LONGINT; i: LONGINT): VARIANT;
var
  r: %VARIANT;
begin
  r.Kind := kind;
  r.Filler := 0;
  r.D := 0.0;
  r.I := i;
  %MAKE_VARIANT := VARIANT(r);
end;

function %LONGINT_TO_VARIANT;
begin
  %LONGINT_TO_VARIANT := %MAKE_VARIANT(1, v);
end;

function %DWORD_TO_VARIANT;
begin
  %DWORD_TO_VARIANT := %MAKE_VARIANT(1, LONGINT(v));
end;

function %INT64_TO_VARIANT;
begin
  %INT64_TO_VARIANT := %MAKE_VARIANT(1, %INT64_TO_LONGINT(v));
end;

function %BOOLEAN_TO_VARIANT;
begin
  %BOOLEAN_TO_VARIANT := %MAKE_VARIANT(3, ORD(v));
end;

function %DOUBLE_TO_VARIANT;
var
  r: %VARIANT;
begin
  r.Kind := 2;
  r.Filler := 0;
  r.D := v;
  %DOUBLE_TO_VARIANT := VARIANT(r);
end;

function %PWCHAR_TO_VARIANT;
var
  r: %VARIANT;
begin
  r.Kind := 4;
  r.Filler := 0;
  r.D := 0.0;
  r.P := v;
  %PWCHAR_TO_VARIANT := VARIANT(r);
end;

function %VARIANT_TO_DOUBLE;
var
  r: %PVariant;
  d: EXTENDED;
  code: LONGINT;
  t: STRING;
begin
  r := @v;
  case r^.Kind of
    1, 3: %VARIANT_TO_DOUBLE := r^.I;
    2: %VARIANT_TO_DOUBLE := r^.D;
    4:
      begin
        t := %VARIANT_TEXT(v);
        d := %VAL_REAL_TEXT(@t, code);
        %VARIANT_TO_DOUBLE := d;
      end;
  else
    %VARIANT_TO_DOUBLE := 0.0;
  end;
end;

function %VARIANT_TO_LONGINT;
var
  r: %PVariant;
begin
  r := @v;
  if (r^.Kind = 1) or (r^.Kind = 3) then
    %VARIANT_TO_LONGINT := r^.I
  else
    %VARIANT_TO_LONGINT := ROUND(%VARIANT_TO_DOUBLE(v));
end;

function %VARIANT_TO_DWORD;
begin
  %VARIANT_TO_DWORD := DWORD(%VARIANT_TO_LONGINT(v));
end;

function %VARIANT_TO_BOOLEAN;
begin
  %VARIANT_TO_BOOLEAN := %VARIANT_TO_DOUBLE(v) <> 0.0;
end;

function %VARIANT_TO_PWCHAR;
var
  r: %PVariant;
begin
  r := @v;
  if r^.Kind = 4 then
    %VARIANT_TO_PWCHAR := r^.P
  else
    %VARIANT_TO_PWCHAR := nil;
end;

{ op: 0 +, 1 -, 2 *, 3 /, 4 DIV, 5 MOD, 6 SHL, 7 SHR; integers stay
  integers except for /. }
function %VARIANT_ARITH(op: LONGINT; a: VARIANT; b: VARIANT): VARIANT;
var
  x, y: %PVariant;
  i, j: LONGINT;
  d, e: DOUBLE;
begin
  x := @a;
  y := @b;
  if (op <> 3) and (x^.Kind <> 2) and (y^.Kind <> 2) and (x^.Kind <> 4) and (y^.Kind <> 4) then
  begin
    i := x^.I;
    j := y^.I;
    case op of
      0: i := i + j;
      1: i := i - j;
      2: i := i * j;
      4: i := i div j;
      5: i := i mod j;
      6: i := i shl j;
      7: i := i shr j;
    end;
    %VARIANT_ARITH := %MAKE_VARIANT(1, i);
    Exit;
  end;
  d := %VARIANT_TO_DOUBLE(a);
  e := %VARIANT_TO_DOUBLE(b);
  case op of
    0: d := d + e;
    1: d := d - e;
    2: d := d * e;
  else
    d := d / e;
  end;
  %VARIANT_ARITH := %DOUBLE_TO_VARIANT(d);
end;

function %VARIANT_ADD;
begin
  %VARIANT_ADD := %VARIANT_ARITH(0, a, b);
end;

function %VARIANT_SUB;
begin
  %VARIANT_SUB := %VARIANT_ARITH(1, a, b);
end;

function %VARIANT_MUL;
begin
  %VARIANT_MUL := %VARIANT_ARITH(2, a, b);
end;

function %VARIANT_FDIV;
begin
  %VARIANT_FDIV := %VARIANT_ARITH(3, a, b);
end;

function %VARIANT_DIV;
begin
  %VARIANT_DIV := %VARIANT_ARITH(4, a, b);
end;

function %VARIANT_MOD;
begin
  %VARIANT_MOD := %VARIANT_ARITH(5, a, b);
end;

function %VARIANT_SHL;
begin
  %VARIANT_SHL := %VARIANT_ARITH(6, a, b);
end;

function %VARIANT_SHR;
begin
  %VARIANT_SHR := %VARIANT_ARITH(7, a, b);
end;

function %VARIANT_NOT;
var
  x: %PVariant;
begin
  x := @a;
  if x^.Kind = 3 then
    %VARIANT_NOT := %MAKE_VARIANT(3, 1 - x^.I)
  else
    %VARIANT_NOT := %MAKE_VARIANT(1, not %VARIANT_TO_LONGINT(a));
end;

{ -1, 0 or 1: texts compare as texts, everything else as numbers. }
function %VARIANT_COMPARE(a: VARIANT; b: VARIANT): LONGINT;
var
  x, y: %PVariant;
  s, t: STRING;
  d, e: DOUBLE;
begin
  x := @a;
  y := @b;
  if (x^.Kind = 4) and (y^.Kind = 4) then
  begin
    s := %VARIANT_TEXT(a);
    t := %VARIANT_TEXT(b);
    %VARIANT_COMPARE := %STR_COMPARE(@s, @t);
    Exit;
  end;
  d := %VARIANT_TO_DOUBLE(a);
  e := %VARIANT_TO_DOUBLE(b);
  if d < e then
    %VARIANT_COMPARE := -1
  else if d > e then
    %VARIANT_COMPARE := 1
  else
    %VARIANT_COMPARE := 0;
end;

function %VARIANT_EQ;
begin
  %VARIANT_EQ := %VARIANT_COMPARE(a, b) = 0;
end;

function %VARIANT_NE;
begin
  %VARIANT_NE := %VARIANT_COMPARE(a, b) <> 0;
end;

function %VARIANT_LT;
begin
  %VARIANT_LT := %VARIANT_COMPARE(a, b) < 0;
end;

function %VARIANT_LE;
begin
  %VARIANT_LE := %VARIANT_COMPARE(a, b) <= 0;
end;

function %VARIANT_GT;
begin
  %VARIANT_GT := %VARIANT_COMPARE(a, b) > 0;
end;

function %VARIANT_GE;
begin
  %VARIANT_GE := %VARIANT_COMPARE(a, b) >= 0;
end;

procedure %SYS_WRITE_VARIANT;
var
  t: STRING;
begin
  t := %VARIANT_TEXT(v);
  %PUT_TEXT(f, @t[1], LENGTH(t), w);
end;

procedure %SYS_STR_VARIANT;
var
  t: STRING;
begin
  t := %VARIANT_TEXT(v);
  %APPEND_TEXT(maxlen, s, @t[1], LENGTH(t), w);
end;

{ ---- the standard library ---- }

function ODD;
begin
  ODD := (n and 1) <> 0;
end;

function COPY;
var
  r: STRING;
  i: LONGINT;
begin
  r := '';
  if index < 1 then
    index := 1;
  if count > LENGTH(s) - index + 1 then
    count := LENGTH(s) - index + 1;
  if count > 0 then
  begin
    for i := 1 to count do
      r[i] := s[index + i - 1];
    r[0] := CHR(count);
  end;
  COPY := r;
end;

function POS;
var
  i, j, n, m: LONGINT;
  found: BOOLEAN;
begin
  POS := 0;
  n := LENGTH(s);
  m := LENGTH(sub);
  if m = 0 then
    Exit;
  for i := 1 to n - m + 1 do
  begin
    found := TRUE;
    j := 1;
    while found and (j <= m) do
    begin
      if s[i + j - 1] <> sub[j] then
        found := FALSE;
      j := j + 1;
    end;
    if found then
    begin
      POS := i;
      Exit;
    end;
  end;
end;

procedure INSERT;
var
  r: STRING;
  n, i: LONGINT;
begin
  n := LENGTH(s);
  if index < 1 then
    index := 1;
  if index > n + 1 then
    index := n + 1;
  r := COPY(s, 1, index - 1) + src + COPY(s, index, 255);
  if LENGTH(r) > HIGH(s) then
    r[0] := CHR(HIGH(s));
  for i := 0 to LENGTH(r) do
    s[i] := r[i];
end;

procedure DELETE;
var
  n, i: LONGINT;
begin
  n := LENGTH(s);
  if (index < 1) or (index > n) or (count <= 0) then
    Exit;
  if count > n - index + 1 then
    count := n - index + 1;
  for i := index to n - count do
    s[i] := s[i + count];
  s[0] := CHR(n - count);
end;

function UPCASE;
begin
  if (c >= 'a') and (c <= 'z') then
    UPCASE := CHR(ORD(c) - 32)
  else
    UPCASE := c;
end;

function UPPERCASE;
var
  r: STRING;
  i: LONGINT;
begin
  r := s;
  for i := 1 to LENGTH(r) do
    r[i] := UPCASE(r[i]);
  UPPERCASE := r;
end;

function LOWERCASE;
var
  r: STRING;
  i: LONGINT;
begin
  r := s;
  for i := 1 to LENGTH(r) do
    if (r[i] >= 'A') and (r[i] <= 'Z') then
      r[i] := CHR(ORD(r[i]) + 32);
  LOWERCASE := r;
end;

function HI;
begin
  HI := (n shr 8) and 255;
end;

function LO;
begin
  LO := n and 255;
end;

function SWAP;
begin
  SWAP := ((n and 255) shl 8) or (n shr 8);
end;

procedure MOVE;
var
  s, d: PByteArray;
  i: LONGINT;
begin
  s := @src;
  d := @dst;
  if count <= 0 then
    Exit;
  if LONGINT(d) > LONGINT(s) then
    for i := count - 1 downto 0 do
      d^[i] := s^[i]
  else
    for i := 0 to count - 1 do
      d^[i] := s^[i];
end;

{ The command line: the program's name, then the arguments, separated by
  blanks; double quotes group blanks into an argument. }
function %ARGUMENT(n: LONGINT; var t: STRING): BOOLEAN;
var
  p: PCHAR;
  k: LONGINT;
  quoted: BOOLEAN;
begin
  p := %OS_COMMAND_LINE;
  k := 0;
  %ARGUMENT := FALSE;
  t := '';
  if p = nil then
    Exit;
  while TRUE do
  begin
    while (p^ = ' ') or (p^ = #9) do
      p := p + 1;
    if p^ = #0 then
      Exit;
    t := '';
    quoted := FALSE;
    while (p^ <> #0) and (quoted or ((p^ <> ' ') and (p^ <> #9))) do
    begin
      if p^ = '"' then
        quoted := not quoted
      else if LENGTH(t) < 255 then
        t := t + p^;
      p := p + 1;
    end;
    if k = n then
    begin
      %ARGUMENT := TRUE;
      Exit;
    end;
    k := k + 1;
  end;
end;

function PARAMCOUNT;
var
  n: LONGINT;
  t: STRING;
begin
  n := 0;
  while %ARGUMENT(n + 1, t) do
    n := n + 1;
  PARAMCOUNT := n;
end;

function PARAMSTR;
var
  t: STRING;
begin
  if (n < 0) or not %ARGUMENT(n, t) then
    t := '';
  PARAMSTR := t;
end;

{ The generator of the peer: the Mersenne twister MT19937, seeded with
  RANDSEED again whenever RANDSEED was changed. }
procedure %SEED_RANDOM(seed: DWORD);
var
  i: LONGINT;
begin
  %MT[0] := seed;
  for i := 1 to 623 do
    %MT[i] := 1812433253 * (%MT[i - 1] xor (%MT[i - 1] shr 30)) + DWORD(i);
  %MT_INDEX := 624;
end;

function %NEXT_RANDOM: DWORD;
var
  k: LONGINT;
  y: DWORD;
begin
  if (RANDSEED <> %MT_SEED) or (%MT_INDEX < 0) then
  begin
    %SEED_RANDOM(DWORD(RANDSEED));
    %MT_SEED := RANDSEED;
  end;
  if %MT_INDEX >= 624 then
  begin
    for k := 0 to 623 do
    begin
      y := (%MT[k] and $80000000) or (%MT[(k + 1) mod 624] and $7FFFFFFF);
      %MT[k] := %MT[(k + 397) mod 624] xor (y shr 1);
      if (y and 1) <> 0 then
        %MT[k] := %MT[k] xor $9908B0DF;
    end;
    %MT_INDEX := 0;
  end;
  y := %MT[%MT_INDEX];
  %MT_INDEX := %MT_INDEX + 1;
  y := y xor (y shr 11);
  y := y xor ((y shl 7) and $9D2C5680);
  y := y xor ((y shl 15) and $EFC60000);
  y := y xor (y shr 18);
  %NEXT_RANDOM := y;
end;

function SYS_RANDOM_REAL;
begin
  SYS_RANDOM_REAL := %NEXT_RANDOM / 4294967296.0;
end;

{ The high word of the 64-bit product of the next number and n (n < 0 is
  taken one nearer to zero). }
function SYS_RANDOM_INT;
var
  r: DWORD;
  m, res, lo: LONGINT;
begin
  r := %NEXT_RANDOM;
  if n < 0 then
    n := n + 1;
  m := ABS(n);
  asm
        MOV     EAX, r
        MUL     DWORD PTR m
        MOV     res, EDX
        MOV     lo, EAX
  end;
  { the high word of the negated product }
  if n < 0 then
    if lo <> 0 then
      res := -res - 1
    else
      res := -res;
  SYS_RANDOM_INT := res;
end;

procedure RANDOMIZE;
begin
  RANDSEED := %OS_TICKS;
end;

{ ---- mathematics on the FPU ---- }

function SIN; assembler;
asm
        FLD     TBYTE PTR x
        FSIN
end;

function COS; assembler;
asm
        FLD     TBYTE PTR x
        FCOS
end;

function ARCTAN; assembler;
asm
        FLD     TBYTE PTR x
        FLD1
        FPATAN
end;

function SQRT; assembler;
asm
        FLD     TBYTE PTR x
        FSQRT
end;

function LN; assembler;
asm
        FLDLN2
        FLD     TBYTE PTR x
        FYL2X
end;

{ e^x = 2^(x log2 e): 2^frac by F2XM1, scaled by the integer part. }
function EXP; assembler;
asm
        FLD     TBYTE PTR x
        FLDL2E
        FMULP   ST(1), ST
        FLD     ST
        FRNDINT
        FSUB    ST(1), ST
        FXCH    ST(1)
        F2XM1
        FLD1
        FADDP   ST(1), ST
        FSCALE
        FSTP    ST(1)
end;

function INT;
var
  cw, cw2: WORD;
  r: EXTENDED;
begin
  asm
        FSTCW  cw
        MOV     AX, cw
        OR      AX, $0C00
        MOV     cw2, AX
        FLDCW   cw2
        FLD     TBYTE PTR x
        FRNDINT
        FSTP    TBYTE PTR r
        FWAIT
        FLDCW   cw
  end;
  INT := r;
end;

function FRAC;
begin
  FRAC := x - INT(x);
end;

function PI; assembler;
asm
        FLDPI
end;

{ ---- run-time errors, Halt and the end of the program ---- }

{ The return address of the routine that called the caller of this one:
  called first thing in a routine with a frame. }
function %CALLER; code;
asm
        MOV     EAX, [EBP + 4]
        RET
end;

{ A packed number of the error-position table at p. }
function %PACKED(var p: PByteArray): DWORD;
var
  b, low: DWORD;
  v: DWORD;
begin
  b := p^[0];
  p := PByteArray(LONGINT(p) + 1);
  if b < $C0 then
  begin
    %PACKED := b;
    Exit;
  end;
  low := b - $C0;
  v := 0;
  repeat
    b := p^[0];
    p := PByteArray(LONGINT(p) + 1);
    v := (v shl 7) or (b and $7F);
  until (b and $80) <> 0;
  %PACKED := v * 64 + low;
end;

{ The source file and line of addr from the error-position table that the
  linker appends; an empty name when the address is not in the table. }
procedure %ERROR_POSITION(addr: LONGINT; var name: STRING; var line: LONGINT);
var
  table, p, q, names: PByteArray;
  count, i, start, size, datalen, k: LONGINT;
  offs, cur, curline, curfile, linefile, n, m: DWORD;
  found: BOOLEAN;
begin
  name := '';
  line := 0;
  table := PByteArray(%LINK);
  if table = nil then
    Exit;
  names := PByteArray(LONGINT(table) + PLONGINT(table)^);
  count := PLONGINT(LONGINT(table) + 4)^;
  p := PByteArray(LONGINT(table) + 8);
  found := FALSE;
  linefile := 0;
  for i := 1 to count do
  begin
    start := PLONGINT(p)^;
    size := PLONGINT(LONGINT(p) + 4)^;
    datalen := PLONGINT(LONGINT(p) + 8)^;
    q := PByteArray(LONGINT(p) + 13 + p^[12]);
    p := PByteArray(LONGINT(q) + datalen);
    if not found and (DWORD(addr - start) < DWORD(size)) then
    begin
      found := TRUE;
      offs := DWORD(addr - start);
      cur := 0;
      curline := 0;
      curfile := 0;
      while LONGINT(q) < LONGINT(p) do
      begin
        n := %PACKED(q);
        cur := cur + (n shr 2);
        case n and 3 of
          0:
            begin
              curfile := curfile + %PACKED(q);
              curline := %PACKED(q);
            end;
          1, 2: curline := curline + (n and 3) - 1;
          3:
            begin
              m := %PACKED(q);
              if m < 4 then
                curline := curline + m + 2
              else
                curline := m - 4;
            end;
        end;
        if cur > offs then
          Break;
        line := curline;
        linefile := curfile;
      end;
    end;
  end;
  if not found or (line = 0) then
    Exit;
  { the source list after the table: length byte and name per file }
  q := names;
  for k := 1 to linefile do
    q := PByteArray(LONGINT(q) + 1 + q^[0]);
  name[0] := CHR(q^[0]);
  for k := 1 to q^[0] do
    name[k] := CHR(q^[k]);
end;

procedure %HEX_TEXT(v: LONGINT; var t: STRING);
var
  i: LONGINT;
begin
  t[0] := #8;
  for i := 8 downto 1 do
  begin
    t[i] := HEX_DIGITS[v and 15];
    v := LONGINT(DWORD(v) shr 4);
  end;
end;

{ Continues the start-up code after the initialisation part that is
  running: a program's body is the last, so the finalisation parts follow,
  newest first. }
procedure %UNWIND; code;
asm
        MOV     EAX, [%BOTTOM_FRAME]
        OR      EAX, EAX
        JZ      @exit
        FNINIT
        FLDCW   [%FPU_CONTROL]
        LEA     ESP, [EAX + 12]
        MOV     EBP, [EAX + 4]
        JMP     DWORD PTR [EAX + 8]
@exit:
        PUSH    DWORD PTR [EXITCODE]
        CALL    %OS_EXIT
end;

procedure %ERROR_HERE;
var
  t, name: STRING;
  line: LONGINT;
begin
  if %IN_ERROR <> 0 then
    %OS_EXIT(code);
  %IN_ERROR := 1;
  EXITCODE := code;
  ERRORADDR := addr;
  INOUTRES := 0;
  if %OUTPUT_REC.Mode <> FMOUTPUT then
  begin
    %OUTPUT_REC.Handle := %OS_STD_HANDLE(1);
    %TEXT_OPENED(%OUTPUT_REC, FMOUTPUT);
  end;
  t := 'Runtime error ';
  %PUT_BYTES(%OUTPUT_REC, @t[1], LENGTH(t));
  SYS_WRITE_INT(%OUTPUT_REC, code, 0);
  t := ' at ';
  %PUT_BYTES(%OUTPUT_REC, @t[1], LENGTH(t));
  %HEX_TEXT(addr, t);
  %PUT_BYTES(%OUTPUT_REC, @t[1], LENGTH(t));
  SYS_WRITELN_END(%OUTPUT_REC);
  { a return address lies behind the call it belongs to }
  if %AT_TRAP <> 0 then
    %ERROR_POSITION(addr, name, line)
  else
    %ERROR_POSITION(addr - 1, name, line);
  if line > 0 then
  begin
    t := '  ' + name + ', line ';
    %PUT_BYTES(%OUTPUT_REC, @t[1], LENGTH(t));
    SYS_WRITE_INT(%OUTPUT_REC, line, 0);
    SYS_WRITELN_END(%OUTPUT_REC);
  end;
  %FLUSH_TEXT(%OUTPUT_REC);
  INOUTRES := 0;
  %IN_ERROR := 0;
  %UNWIND;
end;

procedure %RUN_ERROR_AT;
begin
  %AT_TRAP := 1;
  %ERROR_HERE(code, addr);
end;

procedure SYS_RUNERROR;
begin
  %ERROR_HERE(code, %CALLER);
end;

procedure SYS_HALT;
begin
  EXITCODE := code;
  %UNWIND;
end;

procedure SYS_IO_CHECK;
var
  code: LONGINT;
begin
  if INOUTRES <> 0 then
  begin
    code := INOUTRES;
    INOUTRES := 0;
    %ERROR_HERE(code, %CALLER);
  end;
end;

procedure %ASSERT;
var
  t: STRING;
begin
  if cond then
    Exit;
  t := 'Assertion failed (' + name + ', line ';
  %PUT_BYTES(%OUTPUT_REC, @t[1], LENGTH(t));
  SYS_WRITE_INT(%OUTPUT_REC, line, 0);
  t := ').';
  %PUT_BYTES(%OUTPUT_REC, @t[1], LENGTH(t));
  SYS_WRITELN_END(%OUTPUT_REC);
  %ERROR_HERE(227, %CALLER);
end;

procedure %INIT_TEXT(var f: TTextRec; n: LONGINT; mode: LONGINT);
begin
  f.Handle := %OS_STD_HANDLE(n);
  f.Name[0] := #0;
  f.BufPtr := %OS_ALLOC(1024);
  f.BufSize := 1024;
  %TEXT_OPENED(f, mode);
end;

begin
  EXITCODE := 0;
  INOUTRES := 0;
  RANDSEED := 0;
  FILEMODE := 2;
  %NEW_DEPTH := 0;
  %MT_INDEX := -1;
  %IN_ERROR := 0;
  %INIT_TEXT(%INPUT_REC, 0, FMINPUT);
  %INIT_TEXT(%OUTPUT_REC, 1, FMOUTPUT);
  %OS_SET_TRAPS;
  { invalid operation, division by zero and overflow trap; 53-bit precision }
  %FPU_CONTROL := $1232;
  asm
        FNINIT
        FLDCW   [%FPU_CONTROL]
        MOV     [%BOTTOM_FRAME], EBP
  end;
end
POSTLUDE
begin
  %FLUSH_TEXT(%OUTPUT_REC);
  { A program ends here; a DLL returns to the loader. }
  if STARTUP_FLAGS[1] = 0 then
    %OS_EXIT(EXITCODE);
end.
