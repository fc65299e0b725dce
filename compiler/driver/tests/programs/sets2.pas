program sets2;
type
  TSet = set of 0..255;
  PNode = ^TNode;
  TNode = record v: Integer; s: TSet; next: PNode end;
var
  a, b, c: TSet; i, n: Integer; p, q: PNode;
function Count(const s: TSet): Integer;
var k, m: Integer; begin m := 0; for k := 0 to 255 do if k in s then Inc(m); Count := m end;
function Many(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10: LongInt): LongInt;
begin Many := a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10 end;
begin
  a := []; b := [];
  for i := 0 to 255 do begin if i mod 3 = 0 then a := a + [i]; if i mod 5 = 0 then Include(b, i) end;
  c := a * b; WriteLn(Count(a), ' ', Count(b), ' ', Count(c), ' ', Count(a + b), ' ', Count(a - b));
  WriteLn(c <= a, ' ', a <= c, ' ', c = a * b, ' ', [1, 2] <> [2, 1], ' ', 15 in c, ' ', 16 in c);
  Exclude(c, 15); WriteLn(15 in c, ' ', Count(c));
  New(p); p^.v := 1; p^.s := [1, 3, 5]; New(q); q^.v := 2; q^.s := [2, 4]; p^.next := q; q^.next := nil;
  with p^.next^ do begin v := v * 10; s := s + [6] end;
  with p^, next^ do WriteLn(v, ' ', Count(s));
  WriteLn(p^.v, ' ', q^.v, ' ', Count(p^.s + q^.s));
  Dispose(q); Dispose(p);
  WriteLn(Many(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
  n := 0;
  for i := 0 to 255 do if (i in a) and not (i in b) or (i in [250..255]) then Inc(n);
  WriteLn(n);
end.
