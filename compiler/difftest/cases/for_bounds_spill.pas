program forspill;
procedure p;
var v: byte; i: longint;
begin
  v := 46;
  for i := v mod 13 to (v mod 42810) + (v - 40) do write(i, ' ');
  writeln;
  for i := (((v mod 40773) mod 13) - 5) downto (((((v mod 42810) + (v - 2147483647)) and 2147483647) mod 7) - 5) do write(i, ' ');
  writeln;
end;
begin p end.
