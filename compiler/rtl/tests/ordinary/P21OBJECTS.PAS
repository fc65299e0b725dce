program P21Objects;
{ Objects with inheritance, virtual methods, constructors and destructors,
  called statically and through pointers. }
type
  PAnimal = ^TAnimal;
  TAnimal = object
    Name: STRING[20];
    Legs: LONGINT;
    constructor Init(const n: STRING; l: LONGINT);
    destructor Done; virtual;
    function Sound: STRING; virtual;
    procedure Describe;
  end;
  PDog = ^TDog;
  TDog = object(TAnimal)
    Tricks: LONGINT;
    constructor Init(const n: STRING; t: LONGINT);
    function Sound: STRING; virtual;
  end;
  PBird = ^TBird;
  TBird = object(TAnimal)
    function Sound: STRING; virtual;
    procedure Describe;
  end;

constructor TAnimal.Init(const n: STRING; l: LONGINT);
begin
  Name := n;
  Legs := l;
end;

destructor TAnimal.Done;
begin
  WriteLn('bye ', Name);
end;

function TAnimal.Sound: STRING;
begin
  Sound := '...';
end;

procedure TAnimal.Describe;
begin
  WriteLn(Name, ' has ', Legs, ' legs and says ', Sound);
end;

constructor TDog.Init(const n: STRING; t: LONGINT);
begin
  inherited Init(n, 4);
  Tricks := t;
end;

function TDog.Sound: STRING;
begin
  Sound := 'woof';
end;

function TBird.Sound: STRING;
begin
  Sound := 'tweet';
end;

procedure TBird.Describe;
begin
  Write('bird: ');
  inherited Describe;
end;

var
  a: TAnimal;
  d: TDog;
  zoo: array [1..3] of PAnimal;
  i: LONGINT;
begin
  a.Init('thing', 0);
  a.Describe;
  d.Init('rex', 3);
  d.Describe;
  WriteLn(d.Tricks);
  zoo[1] := New(PDog, Init('fido', 1));
  zoo[2] := New(PBird, Init('tweety', 2));
  zoo[3] := New(PAnimal, Init('blob', 7));
  for i := 1 to 3 do
    zoo[i]^.Describe;
  PBird(zoo[2])^.Describe;
  for i := 1 to 3 do
    Dispose(zoo[i], Done);
end.
