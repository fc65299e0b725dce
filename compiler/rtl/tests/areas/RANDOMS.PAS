program Randoms;
{ Random without Randomize is the peer's Mersenne twister from seed 0, and
  from the seed a program assigns to RandSeed. }
var
  i, k: LONGINT;
  hits: array [0..9] of LONGINT;
begin
  for i := 1 to 10 do Write(Random(100), ' ');
  WriteLn;
  WriteLn(Random:0:8);
  RandSeed := 12345;
  for i := 1 to 10 do Write(Random(1000), ' ');
  WriteLn;
  for i := 0 to 9 do hits[i] := 0;
  for i := 1 to 10000 do
  begin
    k := Random(10);
    hits[k] := hits[k] + 1;
  end;
  for i := 0 to 9 do Write(hits[i], ' ');
  WriteLn;
  WriteLn(Random(-5), ' ', Random(1), ' ', Random(0));
end.
