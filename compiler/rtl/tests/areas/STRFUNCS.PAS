program StrFuncs;
{ String routines at their edges: Copy beyond the end, Delete and Insert
  out of range, Pos of empty strings, short string truncation, string
  comparisons of different lengths, character arrays written. }
var
  s, t: STRING;
  sh: STRING[6];
  ca: array [1..5] of CHAR;
  i: LONGINT;
begin
  s := 'abcdef';
  WriteLn('[', Copy(s, 4, 100), '][', Copy(s, 7, 1), '][', Copy(s, 0, 2), '][', Copy(s, 3, -1), ']');
  t := s; Delete(t, 3, 2); WriteLn(t);
  t := s; Delete(t, 5, 10); WriteLn(t);
  t := s; Delete(t, 10, 1); WriteLn(t);
  t := s; Delete(t, 0, 2); WriteLn(t);
  t := s; Insert('XY', t, 1); WriteLn(t);
  t := s; Insert('XY', t, 7); WriteLn(t);
  t := s; Insert('XY', t, 20); WriteLn(t);
  sh := 'abc';
  Insert('12345', sh, 2);
  WriteLn(sh, ' ', Length(sh));
  WriteLn(Pos('', s), ' ', Pos('f', s), ' ', Pos('abcdefg', s), ' ', Pos('cd', s));
  WriteLn('ab' < 'abc', ' ', 'abc' > 'abb', ' ', '' < 'a', ' ', 'Z' < 'a');
  for i := 1 to 5 do ca[i] := Chr(Ord('v') + i - 1);
  WriteLn(ca, '|', ca:7, '|');
  s := '';
  for i := 1 to 300 do s := s + 'x';
  WriteLn(Length(s));
  s := 'mixed Case 123';
  t := '';
  for i := 1 to Length(s) do t := t + UpCase(s[i]);
  WriteLn(t);
  Str(12:5, s);
  s := s + '|' + Copy('tail', 2, 2);
  WriteLn(s);
end.
