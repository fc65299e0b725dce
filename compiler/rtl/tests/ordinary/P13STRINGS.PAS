program P13Strings;
{ String operations: concatenation, Length, Copy, Pos, Insert, Delete,
  comparisons, indexing, short strings. }
var
  s, t: STRING;
  short: STRING[5];
  i: LONGINT;
begin
  s := 'Hello';
  t := s + ', ' + 'world' + '!';
  WriteLn(t, ' ', Length(t));
  WriteLn(Copy(t, 8, 5), '|', Copy(t, 20, 3), '|', Copy(t, 1, 0), '|');
  WriteLn(Pos('world', t), ' ', Pos('xyz', t), ' ', Pos('l', t));
  Insert('big ', t, 8);
  WriteLn(t);
  Delete(t, 1, 7);
  WriteLn(t);
  short := 'abcdefgh';
  WriteLn(short, ' ', Length(short));
  WriteLn('abc' < 'abd', ' ', 'abc' < 'ab', ' ', 'b' > 'abc', ' ', s = 'Hello', ' ', s <> 'hello');
  for i := Length(s) downto 1 do Write(s[i]);
  WriteLn;
  s[1] := 'J';
  WriteLn(s);
  t := '';
  for i := 1 to 10 do t := t + Chr(Ord('a') + i - 1);
  WriteLn(t, ' ', Ord(t[0]));
  t := Concat('one', 'two', 'three');
  WriteLn(t);
  WriteLn(UpCase('q'), UpCase('Q'), UpCase('1'));
end.
