program divindex;
{ Divisions, shifts and unsigned products nested inside indexes and each
  other, where every operation wants its own fixed registers. }
const
  N = 4;
var
  b: array[0..N - 1, 0..N - 1] of Boolean;
  v: array[0..N - 1, 0..N - 1, 0..N - 1] of LongInt;
  w: array[0..15] of Word;
  i, j, k, c, t: LongInt;
  d1, d2: Word;
  ok: Boolean;
begin
  for i := 0 to N - 1 do
    for j := 0 to N - 1 do
    begin
      b[i, j] := (i + j) mod 2 = 0;
      for k := 0 to N - 1 do v[i, j, k] := i * 100 + j * 10 + k;
    end;
  for i := 0 to 15 do w[i] := i * 3 + 1;
  c := 0;
  for i := -1 to N do
    for j := -1 to N do
      if b[(i + N) mod N, (j + N) mod N] then Inc(c);
  WriteLn(c);
  WriteLn(b[(1 + N) div 2, 7 mod N]);
  t := 0;
  for i := 0 to 9 do
    for j := 1 to 5 do
      t := t + v[(i * 7) mod N, (i + j) div 3 mod N, (j shl 2) mod N];
  WriteLn(t);
  t := 0;
  for i := 1 to 20 do
    t := t + (i * 13) div (i mod 5 + 1) + (i shl (i mod 3)) mod 7 + (100 shr (i mod 4)) div (j mod 3 + 1);
  WriteLn(t);
  d1 := 7; d2 := 9;
  t := 0;
  for i := 0 to 15 do
    t := t + w[(w[i] * d1) mod 16] * w[(d2 * w[15 - i]) div 8 mod 16];
  WriteLn(t);
  c := 0;
  for i := 1 to 30 do
  begin
    ok := (i div 3 > i mod 7) and (i mod 4 <> 0);
    if ok then Inc(c);
  end;
  WriteLn(c);
  t := 0;
  for i := 1 to 10 do
    for j := 1 to 10 do
      t := t + ((i * j) mod 7) shl ((i + j) mod 5) + (i * 1000) div j mod (j + 2);
  WriteLn(t);
end.
