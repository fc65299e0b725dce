program bench;
{ A benchmark of integer work: a sieve, matrix products, sorting,
  recursion, string building and a hash; each part prints a checksum. }
const
  N = 20000;
  M = 24;
var
  sieve: array[2..N] of Boolean;
  a, b, c: array[1..M, 1..M] of LongInt;
  v: array[1..2000] of LongInt;
  i, j, k, count: LongInt;
  sum: LongInt;
  s: string;
  h: LongInt;
  seed: LongInt;

function Rand: LongInt;
begin seed := (seed * 1103 + 12345) mod 32768; Rand := seed end;

function Fib(n: LongInt): LongInt;
begin if n < 2 then Fib := n else Fib := Fib(n - 1) + Fib(n - 2) end;

function Ack(m, n: LongInt): LongInt;
begin
  if m = 0 then Ack := n + 1
  else if n = 0 then Ack := Ack(m - 1, 1)
  else Ack := Ack(m - 1, Ack(m, n - 1));
end;

procedure ShellSort(var x: array of LongInt; n: Integer);
var gap, i, j: Integer; t: LongInt;
begin
  gap := n div 2;
  while gap > 0 do
  begin
    for i := gap to n - 1 do
    begin
      t := x[i]; j := i;
      while (j >= gap) and (x[j - gap] > t) do begin x[j] := x[j - gap]; j := j - gap end;
      x[j] := t;
    end;
    gap := gap div 2;
  end;
end;

begin
  for i := 2 to N do sieve[i] := True;
  for i := 2 to N do
    if sieve[i] then
    begin
      j := i * 2;
      while j <= N do begin sieve[j] := False; j := j + i end;
    end;
  count := 0; sum := 0;
  for i := 2 to N do if sieve[i] then begin Inc(count); sum := (sum + i) mod 1000003 end;
  WriteLn('primes ', count, ' ', sum);

  for i := 1 to M do for j := 1 to M do begin a[i, j] := (i * j) mod 7 - 3; b[i, j] := (i + 2 * j) mod 5 - 2 end;
  for k := 1 to 5 do
  begin
    for i := 1 to M do
      for j := 1 to M do
      begin
        c[i, j] := 0;
        for count := 1 to M do c[i, j] := c[i, j] + a[i, count] * b[count, j];
      end;
    for i := 1 to M do for j := 1 to M do a[i, j] := c[i, j] mod 101;
  end;
  sum := 0;
  for i := 1 to M do for j := 1 to M do sum := sum + a[i, j] * (i + j);
  WriteLn('matrix ', sum);

  seed := 7;
  for i := 1 to 2000 do v[i] := Rand;
  ShellSort(v, 2000);
  sum := 0;
  for i := 2 to 2000 do if v[i - 1] > v[i] then Inc(sum);
  WriteLn('sorted ', sum, ' ', v[1], ' ', v[1000], ' ', v[2000]);

  WriteLn('fib ', Fib(22), ' ack ', Ack(2, 9));

  s := '';
  for i := 1 to 200 do
  begin
    s := s + Chr(Ord('a') + i mod 26);
    if Length(s) > 60 then s := Copy(s, 20, 40);
  end;
  h := 0;
  for i := 1 to Length(s) do h := (h * 31 + Ord(s[i])) mod 1000003;
  WriteLn('string ', Length(s), ' ', h, ' ', s);
  h := 5381;
  for k := 1 to 300 do
    for i := 1 to 50 do h := ((h shl 5) + h + (k xor i)) and $FFFFFF;
  WriteLn('hash ', h);
end.
