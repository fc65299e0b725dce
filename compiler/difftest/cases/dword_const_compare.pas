program g;
var l: longint; s: shortint; b: byte; d: dword;
begin
  l := 5; s := 3; b := 7; d := 9;
  writeln(l > 4294967295, ' ', l < 4294967295, ' ', 4294967295 > l, ' ', l >= 3000000000, ' ', s < 4294967295, ' ', b < 4294967295, ' ', (l and 7) < 4294967295);
end.
