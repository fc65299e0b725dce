program P44NewArgs;
{ New and Dispose with constructors and destructors that take several
  parameters: the statement and the function form, static and virtual
  destructors, value, VAR and CONST arguments. }
type
  PShape = ^TShape;
  TShape = object
    X, Y, W: LONGINT;
    Tag: STRING[10];
    constructor Init(ax, ay: LONGINT; aw: BYTE; const t: STRING);
    constructor Copy(var from: TShape; dx: LONGINT);
    destructor Done(var total: LONGINT; scale: LONGINT); virtual;
    destructor Drop(note: CHAR);
    function Area: LONGINT; virtual;
  end;
  PBox = ^TBox;
  TBox = object(TShape)
    H: LONGINT;
    constructor Init(ax, ay: LONGINT; aw: BYTE; const t: STRING);
    destructor Done(var total: LONGINT; scale: LONGINT); virtual;
    function Area: LONGINT; virtual;
  end;

constructor TShape.Init(ax, ay: LONGINT; aw: BYTE; const t: STRING);
begin
  X := ax; Y := ay; W := aw; Tag := t;
end;

constructor TShape.Copy(var from: TShape; dx: LONGINT);
begin
  X := from.X + dx; Y := from.Y; W := from.W; Tag := from.Tag + '''';
  from.W := from.W + 1;
end;

destructor TShape.Done(var total: LONGINT; scale: LONGINT);
begin
  total := total + Area * scale;
  WriteLn('done ', Tag, ' at ', X, ',', Y, ' total ', total);
end;

destructor TShape.Drop(note: CHAR);
begin
  WriteLn('drop ', Tag, ' ', note, ' ', Area);
end;

function TShape.Area: LONGINT;
begin
  Area := W * W;
end;

constructor TBox.Init(ax, ay: LONGINT; aw: BYTE; const t: STRING);
begin
  inherited Init(ax, ay, aw, t);
  H := aw + 2;
end;

destructor TBox.Done(var total: LONGINT; scale: LONGINT);
begin
  WriteLn('box ', Tag, ' ', W, 'x', H);
  inherited Done(total, scale + 1);
end;

function TBox.Area: LONGINT;
begin
  Area := W * H;
end;

var
  a, b, c: PShape;
  d: PBox;
  total, i: LONGINT;
begin
  total := 0;
  New(a, Init(1, 2, 3, 'alpha'));
  b := New(PBox, Init(-4, 5, 6, 'beta'));
  New(d, Init(7, 8, 2, 'gamma'));
  c := New(PShape, Copy(a^, 10));
  WriteLn(a^.Area, ' ', b^.Area, ' ', c^.Area, ' ', d^.Area);
  for i := 1 to 2 do
    WriteLn(c^.Tag, ' ', c^.X, ' ', a^.W);
  Dispose(a, Done(total, 2));
  Dispose(b, Done(total, 3));
  Dispose(PShape(d), Done(total, 1));
  Dispose(c, Drop('!'));
  WriteLn('total ', total);
end.
