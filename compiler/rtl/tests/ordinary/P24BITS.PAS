program P24Bits;
{ Bit operations: masks, shifts, counting bits, parity, binary output. }
var
  x: DWORD;
  i, n: LONGINT;

function Bits(v: DWORD): LONGINT;
var
  c: LONGINT;
begin
  c := 0;
  while v <> 0 do
  begin
    c := c + LONGINT(v and 1);
    v := v shr 1;
  end;
  Bits := c;
end;

procedure Binary(v: LONGINT; width: LONGINT);
var
  i: LONGINT;
begin
  for i := width - 1 downto 0 do
    if (v shr i) and 1 = 1 then Write('1') else Write('0');
  WriteLn;
end;

begin
  x := $F0F0F0F0;
  WriteLn(Bits(x), ' ', Bits(0), ' ', Bits($FFFFFFFF));
  Binary(37, 8);
  Binary(37 shl 2, 8);
  Binary(not 37, 8);
  Binary(37 xor 255, 8);
  n := 0;
  for i := 0 to 15 do
    n := n or (1 shl i);
  WriteLn(n);
  WriteLn((n and $FF00) shr 8, ' ', n and not $F);
  x := 1;
  for i := 1 to 5 do
  begin
    x := (x shl 3) or x;
    Write(x, ' ');
  end;
  WriteLn;
end.
