program Variants;
{ orvpc only: the peer's Turbo mode has no VARIANT. Integers, reals and
  booleans in variants: conversions both ways, arithmetic that keeps
  integers, comparisons, Write and Str. }
var
  v, w: VARIANT;
  i: LONGINT;
  d: DOUBLE;
  b: BOOLEAN;
  s: STRING;
begin
  v := 5;
  w := 7;
  i := v + w;
  WriteLn(i, ' ', v * w, ' ', w - v);
  v := 2.5;
  d := v * w;
  WriteLn(d:0:2, ' ', v);
  WriteLn(v < w, ' ', v = 2.5, ' ', w <> 7);
  b := True;
  v := b;
  WriteLn(v, ' ', not v);
  v := 10;
  w := v div 3;
  WriteLn(w, ' ', v mod 3, ' ', v / 4, ' ', v shl 2);
  Str(w, s);
  WriteLn('[', s, ']');
end.
