program P04Loops;
{ FOR up and down, WHILE, REPEAT, nested loops. }
var
  i, j, n, sum: LONGINT;
begin
  sum := 0;
  for i := 1 to 100 do
    sum := sum + i;
  WriteLn('sum ', sum);
  for i := 10 downto 7 do
    Write(i, ' ');
  WriteLn;
  n := 27; j := 0;
  while n <> 1 do
  begin
    if Odd(n) then n := 3 * n + 1 else n := n div 2;
    j := j + 1;
  end;
  WriteLn('collatz steps ', j);
  i := 0;
  repeat
    i := i + 3;
  until i > 20;
  WriteLn('repeat ', i);
  for i := 1 to 5 do
  begin
    for j := 1 to i do
      Write('*');
    WriteLn;
  end;
  for i := 5 to 1 do
    WriteLn('never');
end.
