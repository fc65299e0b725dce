program P34Gcd;
{ Euclid's algorithm, least common multiples, prime factors, perfect
  numbers. }
var
  i, n, d, s: LONGINT;

function Gcd(a, b: LONGINT): LONGINT;
var
  t: LONGINT;
begin
  while b <> 0 do
  begin
    t := a mod b;
    a := b;
    b := t;
  end;
  Gcd := a;
end;

function Lcm(a, b: LONGINT): LONGINT;
begin
  Lcm := a div Gcd(a, b) * b;
end;

procedure Factor(n: LONGINT);
var
  d: LONGINT;
begin
  Write(n, ' =');
  d := 2;
  while n > 1 do
  begin
    while n mod d = 0 do
    begin
      Write(' ', d);
      n := n div d;
    end;
    d := d + 1;
  end;
  WriteLn;
end;

begin
  WriteLn(Gcd(48, 18), ' ', Gcd(17, 5), ' ', Gcd(0, 9), ' ', Lcm(4, 6), ' ', Lcm(21, 6));
  n := 1;
  for i := 1 to 10 do n := Lcm(n, i);
  WriteLn('lcm 1..10 = ', n);
  Factor(360); Factor(97); Factor(1001); Factor(65536);
  for n := 2 to 10000 do
  begin
    s := 1;
    d := 2;
    while d * d <= n do
    begin
      if n mod d = 0 then
      begin
        s := s + d;
        if d * d <> n then s := s + n div d;
      end;
      d := d + 1;
    end;
    if s = n then Write(n, ' ');
  end;
  WriteLn;
end.
