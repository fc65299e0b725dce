program matobj;
type
  PMatrix = ^TMatrix;
  TMatrix = object
    rows, cols: integer;
    cells: array[1..6, 1..6] of longint;
    constructor Init(r, c: integer);
    procedure Fill(seed: longint); virtual;
    function Trace: longint;
    procedure Print;
    procedure Transpose;
    function Sum: longint;
  end;
  TIdentity = object(TMatrix)
    procedure Fill(seed: longint); virtual;
  end;

constructor TMatrix.Init(r, c: integer);
begin
  rows := r; cols := c;
  Fill(1);
end;

procedure TMatrix.Fill(seed: longint);
var i, j: integer;
begin
  for i := 1 to rows do
    for j := 1 to cols do
    begin
      seed := (seed * 17 + 11) mod 97;
      cells[i, j] := seed - 48;
    end;
end;

function TMatrix.Trace: longint;
var i: integer; t: longint;
begin
  t := 0;
  for i := 1 to rows do if i <= cols then t := t + cells[i, i];
  Trace := t;
end;

procedure TMatrix.Print;
  procedure Row(i: integer);
  var j: integer;
  begin
    for j := 1 to cols do write(cells[i, j]:5);
    writeln;
  end;
var i: integer;
begin
  for i := 1 to rows do Row(i);
end;

procedure TMatrix.Transpose;
var i, j: integer; t: longint;
begin
  for i := 1 to rows do
    for j := i + 1 to cols do
    begin
      t := cells[i, j]; cells[i, j] := cells[j, i]; cells[j, i] := t;
    end;
end;

function TMatrix.Sum: longint;
var i, j: integer; s: longint;
begin
  s := 0;
  with Self do
    for i := 1 to rows do
      for j := 1 to cols do s := s + cells[i, j];
  Sum := s;
end;

procedure TIdentity.Fill(seed: longint);
var i, j: integer;
begin
  for i := 1 to rows do
    for j := 1 to cols do
      if i = j then cells[i, j] := seed else cells[i, j] := 0;
end;

procedure Double(var m: TMatrix);
var i, j: integer;
begin
  with m do
    for i := 1 to rows do
      for j := 1 to cols do cells[i, j] := cells[i, j] * 2;
end;

var
  a: TMatrix;
  id: TIdentity;
  p: PMatrix;
begin
  a.Init(4, 4);
  a.Print;
  writeln('trace ', a.Trace, ' sum ', a.Sum);
  a.Transpose;
  a.Print;
  id.Init(3, 3);
  id.Print;
  Double(id);
  writeln(id.Trace, ' ', id.Sum);
  p := @id;
  p^.Fill(7);
  writeln(p^.Trace);
  p := New(PMatrix, Init(2, 5));
  with p^ do begin Print; writeln(Sum) end;
  Dispose(p);
end.
