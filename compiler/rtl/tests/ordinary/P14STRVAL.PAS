program P14StrVal;
{ Str and Val for integers, with widths and error positions. }
var
  s: STRING;
  n, code: LONGINT;
  w: WORD;
  b: BYTE;
begin
  Str(12345, s); WriteLn('[', s, ']');
  Str(-42:6, s); WriteLn('[', s, ']');
  Str(0, s); WriteLn('[', s, ']');
  n := 2147483647;
  Str(n, s); WriteLn('[', s, ']');
  Val('123', n, code); WriteLn(n, ' ', code);
  Val('-77', n, code); WriteLn(n, ' ', code);
  Val('12x4', n, code); WriteLn(code);
  Val('', n, code); WriteLn(code);
  Val('$FF', n, code); WriteLn(n, ' ', code);
  Val('  15', n, code); WriteLn(n, ' ', code);
  Val('200', b, code); WriteLn(b, ' ', code);
  Val('65000', w, code); WriteLn(w, ' ', code);
  Str(w, s); WriteLn(s + '!');
end.
