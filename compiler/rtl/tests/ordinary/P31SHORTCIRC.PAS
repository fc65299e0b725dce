program P31ShortCirc;
{ Boolean operators: short-circuit AND and OR, NOT, XOR, comparisons of
  booleans, and side effects that show the evaluation order. }
var
  calls: LONGINT;
  a: array [1..5] of LONGINT;
  i: LONGINT;
  p, q: BOOLEAN;

function Probe(v: BOOLEAN): BOOLEAN;
begin
  calls := calls + 1;
  Probe := v;
end;

begin
  calls := 0;
  if Probe(False) and Probe(True) then WriteLn('no');
  WriteLn('calls ', calls);
  calls := 0;
  if Probe(True) or Probe(False) then WriteLn('yes');
  WriteLn('calls ', calls);
  for i := 1 to 5 do a[i] := i * 2;
  i := 1;
  while (i <= 5) and (a[i] <> 8) do i := i + 1;
  WriteLn('found at ', i);
  i := 6;
  if (i > 5) or (a[i - 1] = 0) then WriteLn('guarded');
  for p := False to True do
    for q := False to True do
      WriteLn(p:6, q:6, (p and q):6, (p or q):6, (p xor q):6, (not p):6, (p < q):6);
  WriteLn(Ord(True), ' ', Ord(False), ' ', Succ(False));
end.
