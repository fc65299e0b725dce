program upspill;
procedure t;
var v: shortint; a: array[-1..5] of longint; i: longint;
  procedure p;
  begin
    a[v mod 6] := v mod 5;
    a[(((((151 * v) mod 6) and 2147483647) mod 1) - 1)] := abs(longint((v mod 4)));
  end;
begin
  for i := -1 to 5 do a[i] := i;
  v := 27; p;
  for i := -1 to 5 do write(a[i], ' ');
  writeln;
end;
begin t end.
