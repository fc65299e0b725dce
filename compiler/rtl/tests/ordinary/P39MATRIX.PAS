program P39Matrix;
{ Matrices of reals: multiplication, transposition, Gaussian elimination
  for a determinant and a linear system. }
const
  N = 3;
type
  TMat = array [1..N, 1..N] of REAL;
  TVec = array [1..N] of REAL;
var
  a, b, c: TMat;
  v, sol: TVec;
  i, j: LONGINT;

procedure Mul(const a, b: TMat; var c: TMat);
var
  i, j, k: LONGINT;
begin
  for i := 1 to N do
    for j := 1 to N do
    begin
      c[i, j] := 0;
      for k := 1 to N do c[i, j] := c[i, j] + a[i, k] * b[k, j];
    end;
end;

function Det(m: TMat): REAL;
var
  i, j, k, p: LONGINT;
  d, f, t: REAL;
begin
  d := 1;
  for i := 1 to N do
  begin
    p := i;
    for j := i + 1 to N do
      if Abs(m[j, i]) > Abs(m[p, i]) then p := j;
    if p <> i then
    begin
      for k := 1 to N do
      begin
        t := m[i, k]; m[i, k] := m[p, k]; m[p, k] := t;
      end;
      d := -d;
    end;
    d := d * m[i, i];
    for j := i + 1 to N do
    begin
      f := m[j, i] / m[i, i];
      for k := i to N do m[j, k] := m[j, k] - f * m[i, k];
    end;
  end;
  Det := d;
end;

procedure Solve(m: TMat; r: TVec; var x: TVec);
var
  i, j, k: LONGINT;
  f: REAL;
begin
  for i := 1 to N do
    for j := i + 1 to N do
    begin
      f := m[j, i] / m[i, i];
      for k := i to N do m[j, k] := m[j, k] - f * m[i, k];
      r[j] := r[j] - f * r[i];
    end;
  for i := N downto 1 do
  begin
    x[i] := r[i];
    for j := i + 1 to N do x[i] := x[i] - m[i, j] * x[j];
    x[i] := x[i] / m[i, i];
  end;
end;

begin
  a[1, 1] := 2; a[1, 2] := 1; a[1, 3] := -1;
  a[2, 1] := -3; a[2, 2] := -1; a[2, 3] := 2;
  a[3, 1] := -2; a[3, 2] := 1; a[3, 3] := 2;
  for i := 1 to N do
    for j := 1 to N do
      b[i, j] := a[j, i];
  Mul(a, b, c);
  for i := 1 to N do
  begin
    for j := 1 to N do Write(c[i, j]:8:2);
    WriteLn;
  end;
  WriteLn('det ', Det(a):0:4);
  v[1] := 8; v[2] := -11; v[3] := -3;
  Solve(a, v, sol);
  for i := 1 to N do Write(sol[i]:0:4, ' ');
  WriteLn;
end.
