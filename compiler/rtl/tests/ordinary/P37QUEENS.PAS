program P37Queens;
{ The eight queens by backtracking: count the solutions and print the
  first. }
const
  N = 8;
var
  col: array [1..N] of LONGINT;
  used: array [1..N] of BOOLEAN;
  diag1: array [2..2 * N] of BOOLEAN;
  diag2: array [1 - N..N - 1] of BOOLEAN;
  solutions: LONGINT;
  i: LONGINT;

procedure PrintBoard;
var
  r, c: LONGINT;
begin
  for r := 1 to N do
  begin
    for c := 1 to N do
      if col[r] = c then Write('Q ') else Write('. ');
    WriteLn;
  end;
end;

procedure Place(r: LONGINT);
var
  c: LONGINT;
begin
  if r > N then
  begin
    solutions := solutions + 1;
    if solutions = 1 then PrintBoard;
    Exit;
  end;
  for c := 1 to N do
    if not used[c] and not diag1[r + c] and not diag2[r - c] then
    begin
      col[r] := c;
      used[c] := True; diag1[r + c] := True; diag2[r - c] := True;
      Place(r + 1);
      used[c] := False; diag1[r + c] := False; diag2[r - c] := False;
    end;
end;

begin
  for i := 1 to N do used[i] := False;
  for i := 2 to 2 * N do diag1[i] := False;
  for i := 1 - N to N - 1 do diag2[i] := False;
  solutions := 0;
  Place(1);
  WriteLn(solutions, ' solutions');
end.
