program callops;
{ Divisions, shifts and unsigned products whose operands call functions,
  nested inside each other and inside arguments and indexes: operands
  spilled around the calls come back in the order they went out. }
var
  a, b, c, d, r: LongInt;
  arr: array[0..7] of LongInt;
  u, v: Cardinal;
  i: Integer;
function F(x, y: LongInt): LongInt; begin F := (x mod 100) * 3 - (y mod 50) end;
function G(x: LongInt): LongInt; begin G := Abs(x) mod 8 end;
function U3(x: Cardinal): Cardinal; begin U3 := x * 3 + 1 end;
begin
  a := 17; b := -5; c := 123; d := 4;
  for i := 0 to 7 do arr[i] := i * 13 - 20;
  r := F(a, F(c, a) mod 8) + d mod 8; WriteLn(r);
  r := (d mod 5) xor F(arr[G(arr[G(F(b, c))])], a); WriteLn(r);
  r := (d mod 5) xor F(arr[G(F(b, c))] mod 8, a); WriteLn(r);
  r := (F(c, a) mod (Abs(F(a, 4)) mod 7 + 1)) + (8 shr (Abs(F(d, F(a, 4))) mod 4)); WriteLn(r);
  r := (c div (G(F(a, b)) + 1)) * (b mod (G(c) + 1)) - F(d div 3, c mod (G(a) + 2)); WriteLn(r);
  r := ((a shl G(F(b, c))) shr G(d)) + (c shl (G(F(a, G(b))) mod 4)); WriteLn(r);
  u := 7; v := 1000;
  u := (u * U3(v)) mod 65536 + U3(u * U3(u)) mod 1000; WriteLn(u);
  v := (v div U3(2)) * U3(v mod U3(3)); WriteLn(v);
  for i := 1 to 5 do
    r := r + F(arr[G(r * i)] mod (i + 1), F(r mod 7, i) div (G(r) + 1)) mod (i + 2);
  WriteLn(r);
end.
