program strs;
var
  names: array[1..8] of string[12];
  i, j: Integer;
  t: string[12];
  s: string;
  buf: array[0..15] of Byte;
  sum: LongInt;
function Pad(const x: string; n: Integer): string;
var r: string;
begin r := x; while Length(r) < n do r := r + '.'; Pad := r end;
function Rev(x: string): string;
var k: Integer; c: Char;
begin
  for k := 1 to Length(x) div 2 do begin c := x[k]; x[k] := x[Length(x) + 1 - k]; x[Length(x) + 1 - k] := c end;
  Rev := x;
end;
begin
  names[1] := 'mike'; names[2] := 'alice'; names[3] := 'zoe'; names[4] := 'bob';
  names[5] := 'carol'; names[6] := 'dave'; names[7] := 'eve'; names[8] := 'al';
  for i := 1 to 7 do
    for j := i + 1 to 8 do
      if names[j] < names[i] then begin t := names[i]; names[i] := names[j]; names[j] := t end;
  for i := 1 to 8 do Write(Pad(names[i], 6), '|');
  WriteLn;
  s := 'hello world';
  s[0] := Chr(5); WriteLn(s, ' ', Length(s));
  WriteLn(Rev('abcdefg'), ' ', Rev(Rev('xy')), ' ', Rev(Pad('q', 3)) + Rev('12'));
  FillChar(buf, SizeOf(buf), 7);
  buf[3] := 100;
  Move(buf[2], buf[10], 4);
  sum := 0; for i := 0 to 15 do sum := sum + buf[i] * (i + 1);
  WriteLn(sum);
  s := '';
  for i := 1 to 300 do if Length(s) < 250 then s := s + Chr(65 + i mod 26);
  WriteLn(Length(s), ' ', Copy(s, 245, 10), ' ', Pos('XYZ', s));
  t := 'truncated string value';
  WriteLn(t, ' ', Length(t));
  s := Concat('a', 'bc', Copy('defg', 2, 2), Chr(33));
  WriteLn(s, UpCase('x'), Length(Concat(s, s)));
end.
